#!/usr/bin/env bash
# Configures and builds into build/. Extra arguments go to the configure step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
werror=OFF
if [[ "${CI:-}" == "true" ]]; then werror=ON; fi
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths below the checkout are hashed relative to it, so other checkouts share the cache.
  export CCACHE_BASEDIR="$root"
fi
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANE_WERROR="$werror" "${launcher[@]}" "$@"
elif (($# > 0)) || [[ "$werror" == ON ]]; then
  cmake "$build" -DSORVANE_WERROR="$werror" "$@" >/dev/null
fi
cmake --build "$build" -j"${SORVANE_JOBS:-$(nproc)}"
