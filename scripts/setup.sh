#!/usr/bin/env bash
# Installs everything the build needs: Debian packages, ONNX Runtime and the
# sentence-embedding model. Idempotent: quick when nothing is missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps/debian.sh"
bash "$root/scripts/deps/onnxruntime.sh"
bash "$root/scripts/deps/model.sh"
