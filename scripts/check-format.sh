#!/usr/bin/env bash
# Lists the C++ files under src/ tests/ bench/ fuzz/ that .clang-format would
# change, and exits non-zero when there is any. Usage: scripts/check-format.sh [FILE...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Debian 12's clang-format is version 14; another version may format
# differently, so the versioned name is preferred.
tool="$(command -v clang-format-14 || command -v clang-format || true)"
[[ -n "$tool" ]] || { echo "check-format.sh: clang-format not found (Debian package clang-format)" >&2; exit 2; }

if (($# > 0)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
                                       'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
fi

unformatted=()
for file in "${files[@]}"; do
  if ! "$tool" --style="file:$root/.clang-format" --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done
if ((${#unformatted[@]} > 0)); then
  echo "check-format.sh: ${#unformatted[@]} file(s) not formatted as .clang-format says:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "check-format.sh: run '$(basename "$tool") -i FILE...' on them" >&2
  exit 1
fi
echo "check-format.sh: ${#files[@]} files formatted"
