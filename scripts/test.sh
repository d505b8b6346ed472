#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite; ends with ctest's summary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
# Unformatted C++ fails the run: the style in .clang-format holds for every change.
bash "$root/scripts/check-format.sh"
bash "$root/scripts/build.sh"
# CI (.ci/run) also gives every fuzz target a short run on the readers of
# foreign files; SORVANE_FUZZ_SECONDS=N asks for one anywhere.
fuzz_seconds="${SORVANE_FUZZ_SECONDS:-}"
if [[ -z "$fuzz_seconds" && "${CI:-}" == "true" ]]; then fuzz_seconds=20; fi
if [[ -n "$fuzz_seconds" && "$fuzz_seconds" != 0 ]]; then
  bash "$root/scripts/fuzz.sh" "$fuzz_seconds"
fi
cd "$root/build"
ctest --output-on-failure -j"$(nproc)" "$@"
