#!/usr/bin/env bash
# The ONNX Runtime set-up when Debian no longer offers the pinned headers
# package: it must take the archive's current 1.2x headers, check them, record
# their SHA-256 in the cache and say so in one line; a second run must find
# everything in place. Runs against a private cache and install folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

real_cache="${SORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sorvane-build}"
export SORVANE_CACHE="$work/cache"
mkdir -p "$SORVANE_CACHE/onnxruntime"
# The library wheel is not what is tested: reuse a cached copy when there is one.
cp "$real_cache"/onnxruntime/onnxruntime-*.whl "$SORVANE_CACHE/onnxruntime/" 2>/dev/null || true
export SORVANE_ORT_HEADERS_DEB_VERSION=0.0.0+gone-1
export SORVANE_ORT_PREFIX="$work/prefix"

bash "$root/scripts/deps/onnxruntime.sh" >"$work/out" 2>&1 || { cat "$work/out"; fail "set-up failed"; }
cat "$work/out"
notes="$(grep -c 'pinned headers libonnxruntime-dev 0.0.0+gone-1 are gone from Debian; using 1\.2[0-9]\.' "$work/out" || true)"
[[ "$notes" == 1 ]] || fail "expected one line naming the replacement headers"

read -r version sha <"$SORVANE_CACHE/onnxruntime/headers-fallback" || fail "no record of the replacement"
[[ "$version" =~ ^1\.2[0-9]\. ]] || fail "recorded version $version is no 1.2x release"
deb="$SORVANE_CACHE/onnxruntime/libonnxruntime-dev_${version}_amd64.deb"
[[ "$(sha256sum "$deb" | awk '{print $1}')" == "$sha" ]] || fail "recorded SHA-256 does not match the cached package"
grep -q '^#define ORT_API_VERSION 20$' "$SORVANE_ORT_PREFIX/include/onnxruntime_c_api.h" || fail "API not pinned to 20"
[[ -e "$SORVANE_ORT_PREFIX/lib/libonnxruntime.so.1.20.1" ]] || fail "library missing"

bash "$root/scripts/deps/onnxruntime.sh" >"$work/again" 2>&1 || { cat "$work/again"; fail "second run failed"; }
grep -q 'already provisioned' "$work/again" || { cat "$work/again"; fail "second run provisioned again"; }

# A replacement whose recorded checksum no longer matches is refused.
rm -rf "$SORVANE_ORT_PREFIX"
echo "$version 0000000000000000000000000000000000000000000000000000000000000000" \
  >"$SORVANE_CACHE/onnxruntime/headers-fallback"
if bash "$root/scripts/deps/onnxruntime.sh" >"$work/bad" 2>&1; then fail "a changed package was accepted"; fi
grep -q 'SHA-256 mismatch' "$work/bad" || { cat "$work/bad"; fail "no clear message for a changed package"; }
echo "PASS"
