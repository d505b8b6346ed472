#!/usr/bin/env bash
# scripts/check-format.sh lists a file that is not formatted as .clang-format
# says and fails; a formatted file passes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf 'namespace sorvane {\n\nint twice(int value) {\n    if (value < 0) return 0;\n    return 2 * value;\n}\n\n}  // namespace sorvane\n' \
  >"$work/Good.cpp"
printf 'namespace sorvane {\nint twice( int value ){\n  return 2*value;}\n}\n' >"$work/Bad.cpp"

bash "$root/scripts/check-format.sh" "$work/Good.cpp" >"$work/out" 2>&1 || { cat "$work/out"; fail "a formatted file was refused"; }
if bash "$root/scripts/check-format.sh" "$work/Good.cpp" "$work/Bad.cpp" >"$work/out" 2>&1; then
  fail "an unformatted file passed"
fi
grep -q "Bad.cpp" "$work/out" || { cat "$work/out"; fail "the unformatted file is not listed"; }
if grep -q "Good.cpp" "$work/out"; then cat "$work/out"; fail "the formatted file is listed"; fi
echo "PASS"
