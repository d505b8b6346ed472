#!/usr/bin/env bash
# Provisions ONNX Runtime 1.20 (C/C++ API) into build/deps/onnxruntime:
#   include/  onnxruntime_c_api.h, onnxruntime_cxx_api.h, ... (flat)
#   lib/      libonnxruntime.so.1.20.1, libonnxruntime.so.1, libonnxruntime.so
#
# The shared library comes from the onnxruntime 1.20.1 wheel (the wheel carries
# the plain C API library next to its Python module). No 1.20 package with the
# C++ headers is reachable, so the headers come from Debian trixie's
# libonnxruntime-dev 1.21; their API version is pinned to 20 so that the C++
# wrappers ask the 1.20 library for the API table it actually has. Only
# functions that exist in 1.20 may be called.
#
# Downloads are pinned by version and SHA-256 and kept in the cache folder
# (outside build/) so a clean build does not fetch them again. When Debian
# has replaced the pinned headers package, the version the archive offers now
# is taken instead, if it is a 1.2x release whose headers compile a program
# against API 20 that links and runs with the 1.20.1 library; its SHA-256 is
# then recorded in the cache and checked on every later run.
#
# Overrides (for tests): SORVANE_ORT_HEADERS_DEB_VERSION replaces the pinned
# headers version, SORVANE_ORT_PREFIX the install folder.
set -euo pipefail

ORT_VERSION=1.20.1
WHEEL_NAME="onnxruntime-${ORT_VERSION}-cp311-cp311-manylinux_2_27_x86_64.manylinux_2_28_x86_64.whl"
WHEEL_SHA256=5eec64c0269dcdb8d9a9a53dc4d64f87b9e0c19801d9321246a53b7eb5a7d1bc
HEADERS_DEB_VERSION="${SORVANE_ORT_HEADERS_DEB_VERSION:-1.21.0+dfsg-1}"
HEADERS_DEB_SHA256=14f7d959d5deacbcf1504830d4189f91fc67382b399ed9ae9d3aa9c4050ced08
PINNED_API_VERSION=20

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=scripts/deps/common.sh
source "$here/common.sh"
prefix="${SORVANE_ORT_PREFIX:-$root/build/deps/onnxruntime}"
cache="$cache_root/onnxruntime"
stamp="$prefix/.provisioned"
# A replacement for the pinned headers, once taken: "<version> <sha256>".
fallback_record="$cache/headers-fallback"

deb_name() { echo "libonnxruntime-dev_${1}_amd64.deb"; }
stamp_for() { # headers-version headers-sha256
  echo "onnxruntime lib ${ORT_VERSION} ${WHEEL_SHA256} headers $1 $2 api ${PINNED_API_VERSION}"
}

# The headers in use: the pinned package while the cache has it or the
# archive offers it, else the recorded replacement.
headers_version="$HEADERS_DEB_VERSION"
headers_sha256="$HEADERS_DEB_SHA256"
if [[ ! -f "$cache/$(deb_name "$HEADERS_DEB_VERSION")" && -f "$fallback_record" ]]; then
  read -r headers_version headers_sha256 <"$fallback_record" || true
fi
stamp_text="$(stamp_for "$headers_version" "$headers_sha256")"

prefix_complete() {
  [[ -f "$stamp" && "$(cat "$stamp")" == "$stamp_text" ]] || return 1
  local f
  for f in include/onnxruntime_c_api.h include/onnxruntime_cxx_api.h include/onnxruntime_cxx_inline.h \
           include/onnxruntime_float16.h "lib/libonnxruntime.so.${ORT_VERSION}" lib/libonnxruntime.so.1 \
           lib/libonnxruntime.so; do
    [[ -e "$prefix/$f" ]] || return 1
  done
}

if prefix_complete; then
  echo "onnxruntime ${ORT_VERSION}: already provisioned in ${prefix#"$root/"}"
  exit 0
fi

[[ "$(uname -m)" == "x86_64" ]] || die "only x86_64 Linux is provisioned (this is $(uname -m))"


check_sha256() { # file expected
  local got
  got="$(sha256sum "$1" | awk '{print $1}')"
  if [[ "$got" != "$2" ]]; then
    rm -f "$1"
    die "SHA-256 mismatch for $(basename "$1"): expected $2, got $got (file removed)"
  fi
}

need_debs ca-certificates unzip python3 python3-venv debian-archive-keyring
mkdir -p "$cache"

# A private virtual environment supplies pip without touching the system Python.
pip_cmd() {
  local venv="$cache_root/venv-pip"
  if [[ ! -x "$venv/bin/pip" ]]; then
    rm -rf "$venv"
    /usr/bin/python3 -m venv "$venv" || die "could not create a Python venv in $venv"
  fi
  "$venv/bin/pip" --disable-pip-version-check "$@"
}

# --- the shared library, from the onnxruntime wheel -------------------------
wheel="$cache/$WHEEL_NAME"
if [[ ! -f "$wheel" ]]; then
  log "downloading onnxruntime ${ORT_VERSION} wheel"
  tmp="$(mktemp -d "$cache/wheel.XXXXXX")"
  printf 'onnxruntime==%s --hash=sha256:%s\n' "$ORT_VERSION" "$WHEEL_SHA256" >"$tmp/req.txt"
  pip_cmd download --quiet --no-deps --require-hashes --only-binary=:all: \
      --platform manylinux_2_28_x86_64 --python-version 3.11 --implementation cp --abi cp311 \
      -r "$tmp/req.txt" -d "$tmp" || { rm -rf "$tmp"; die "pip download of onnxruntime==${ORT_VERSION} failed"; }
  [[ -f "$tmp/$WHEEL_NAME" ]] || { rm -rf "$tmp"; die "pip did not produce $WHEEL_NAME"; }
  mv "$tmp/$WHEEL_NAME" "$wheel"
  rm -rf "$tmp"
fi
check_sha256 "$wheel" "$WHEEL_SHA256"

# --- the headers, from Debian trixie's libonnxruntime-dev -------------------
# apt is run against a private state folder so the system's sources and
# package lists stay untouched.

# The Debian mirror this system already uses for its own release.
debian_mirror() {
  local codename uri
  # shellcheck disable=SC1091
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  list_mirror() { # the format fields are apt's own, not shell expansions
    # shellcheck disable=SC2016
    apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' 2>/dev/null \
      | awk -v c="$codename" '$2 == c {print $1; exit}'
  }
  uri="$(list_mirror)"
  if [[ -z "$uri" ]]; then
    "${as_root[@]}" apt-get update -qq >&2 || die "apt-get update failed"
    uri="$(list_mirror)"
  fi
  [[ -n "$uri" ]] || die "found no Debian mirror for '$codename' in the apt sources"
  echo "${uri%/}"
}

apt_dir="$cache/apt-trixie"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/none"
  -o "Dir::Etc::Preferences=$apt_dir/preferences" -o "Dir::Etc::PreferencesParts=$apt_dir/preferences.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir" -o "Dir::Cache::Archives=$apt_dir/archives"
  -o "Dir::State::status=/dev/null" -o "APT::Sandbox::User=root" -o "Acquire::Languages=none"
  -o "Acquire::IndexTargets::deb::DEP-11::DefaultEnabled=false"
  -o "Acquire::IndexTargets::deb::DEP-11-icons::DefaultEnabled=false"
  -o "Acquire::IndexTargets::deb::DEP-11-icons-small::DefaultEnabled=false"
  -o "Acquire::IndexTargets::deb::CNF::DefaultEnabled=false"
)
trixie_index_ready=false
trixie_index() {
  $trixie_index_ready && return 0
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/preferences.d" "$apt_dir/dl"
  echo "deb $(debian_mirror) trixie main" >"$apt_dir/sources.list"
  apt-get "${apt_opts[@]}" -qq update || die "apt-get update for the trixie package index failed"
  trixie_index_ready=true
}
# Downloads libonnxruntime-dev=<version> into the cache; false when the
# archive does not have it.
download_headers() { # version
  local name
  name="$(deb_name "$1")"
  trixie_index
  (cd "$apt_dir/dl" && apt-get "${apt_opts[@]}" -qq download "libonnxruntime-dev=$1") >/dev/null 2>&1 || return 1
  mv "$apt_dir/dl/$name" "$cache/$name" || die "apt-get did not produce $name"
}

# Unpacks a headers package into <folder>/include with its API version pinned.
install_headers() { # deb folder
  local capi
  mkdir -p "$2/include" "$2/deb"
  dpkg-deb -x "$1" "$2/deb" || return 1
  [[ -d "$2/deb/usr/include/onnxruntime" ]] || return 1
  cp -a "$2/deb/usr/include/onnxruntime/." "$2/include/"
  capi="$2/include/onnxruntime_c_api.h"
  # Any 1.2x header declares API 2x; guarded, so a build that defines
  # ORT_API_VERSION itself sees no redefinition.
  grep -Eq '^#define ORT_API_VERSION 2[0-9]$' "$capi" || return 1
  sed -Ei "s/^#define ORT_API_VERSION 2[0-9]\$/#ifndef ORT_API_VERSION\\n#define ORT_API_VERSION ${PINNED_API_VERSION}\\n#endif/" "$capi"
  grep -q "^#define ORT_API_VERSION ${PINNED_API_VERSION}\$" "$capi"
}

# Whether headers of another release fit: a small program against API 20
# compiles, links with the 1.20.1 library and gets its API table.
headers_fit() { # deb
  local check
  check="$(mktemp -d "$cache/check.XXXXXX")"
  if ! install_headers "$1" "$check"; then rm -rf "$check"; return 1; fi
  unzip -q -j -o "$wheel" "onnxruntime/capi/libonnxruntime.so.${ORT_VERSION}" -d "$check/lib" || { rm -rf "$check"; return 1; }
  ln -s "libonnxruntime.so.${ORT_VERSION}" "$check/lib/libonnxruntime.so.1"
  ln -s libonnxruntime.so.1 "$check/lib/libonnxruntime.so"
  cat >"$check/check.cpp" <<'CPP'
#include <onnxruntime_cxx_api.h>
static_assert(ORT_API_VERSION == 20, "headers must be pinned to API 20");
int main() {
    const OrtApi* api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    if (!api) return 1;
    Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "check");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    return 0;
}
CPP
  local ok=0
  c++ -std=c++20 -I"$check/include" "$check/check.cpp" -L"$check/lib" -lonnxruntime -o "$check/check" >/dev/null 2>&1 \
    && LD_LIBRARY_PATH="$check/lib" "$check/check" || ok=1
  rm -rf "$check"
  return $ok
}

# The newest libonnxruntime-dev version the archive offers now.
archive_headers_version() {
  trixie_index
  apt-cache "${apt_opts[@]}" madison libonnxruntime-dev 2>/dev/null | awk -F'|' '{gsub(/ /, "", $2); print $2; exit}'
}

if [[ "$headers_version" == "$HEADERS_DEB_VERSION" ]]; then
  deb="$cache/$(deb_name "$HEADERS_DEB_VERSION")"
  if [[ ! -f "$deb" ]]; then
    log "downloading libonnxruntime-dev ${HEADERS_DEB_VERSION} (headers)"
    download_headers "$HEADERS_DEB_VERSION" || headers_version=""
  fi
  if [[ -n "$headers_version" ]]; then check_sha256 "$deb" "$HEADERS_DEB_SHA256"; fi
fi
if [[ "$headers_version" != "$HEADERS_DEB_VERSION" ]]; then
  if [[ -z "$headers_version" || ! -f "$cache/$(deb_name "$headers_version")" ]]; then
    # The pinned package is gone from the archive: take what it offers now.
    headers_version="$(archive_headers_version)"
    [[ -n "$headers_version" ]] \
      || die "libonnxruntime-dev ${HEADERS_DEB_VERSION} is no longer in Debian trixie, and trixie offers no other version"
    [[ "$headers_version" =~ ^1\.2[0-9]\. ]] \
      || die "libonnxruntime-dev ${HEADERS_DEB_VERSION} is no longer in Debian trixie, and its version ${headers_version} is no 1.2x release"
    download_headers "$headers_version" \
      || die "libonnxruntime-dev ${HEADERS_DEB_VERSION} is no longer in Debian trixie, and ${headers_version} could not be downloaded"
    deb="$cache/$(deb_name "$headers_version")"
    if ! headers_fit "$deb"; then
      rm -f "$deb"
      die "libonnxruntime-dev ${HEADERS_DEB_VERSION} is no longer in Debian trixie, and the headers of ${headers_version} do not build against API ${PINNED_API_VERSION} with the ${ORT_VERSION} library"
    fi
    headers_sha256="$(sha256sum "$deb" | awk '{print $1}')"
    echo "$headers_version $headers_sha256" >"$fallback_record"
    log "pinned headers libonnxruntime-dev ${HEADERS_DEB_VERSION} are gone from Debian; using ${headers_version} (SHA-256 ${headers_sha256}, checked against API ${PINNED_API_VERSION} and the ${ORT_VERSION} library; recorded in the cache)"
  fi
  deb="$cache/$(deb_name "$headers_version")"
  check_sha256 "$deb" "$headers_sha256"
  stamp_text="$(stamp_for "$headers_version" "$headers_sha256")"
fi
rm -rf "$apt_dir"

# --- assemble the prefix in a staging folder, then swap it in ---------------
mkdir -p "$(dirname "$prefix")"
stage="$(mktemp -d "$(dirname "$prefix")/.onnxruntime.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/include" "$stage/lib" "$stage/share/licenses" "$stage/x"

unzip -q -j -o "$wheel" "onnxruntime/capi/libonnxruntime.so.${ORT_VERSION}" \
  onnxruntime/LICENSE onnxruntime/ThirdPartyNotices.txt -d "$stage/x" || die "could not unpack $wheel"
mv "$stage/x/libonnxruntime.so.${ORT_VERSION}" "$stage/lib/"
mv "$stage/x/LICENSE" "$stage/x/ThirdPartyNotices.txt" "$stage/share/licenses/"
ln -s "libonnxruntime.so.${ORT_VERSION}" "$stage/lib/libonnxruntime.so.1"
ln -s libonnxruntime.so.1 "$stage/lib/libonnxruntime.so"

install_headers "$deb" "$stage/x" || die "could not unpack $deb or pin its ORT_API_VERSION to ${PINNED_API_VERSION}"
cp -a "$stage/x/include/." "$stage/include/"
cp "$stage/x/deb/usr/share/doc/libonnxruntime-dev/copyright" "$stage/share/licenses/debian-copyright"
rm -rf "$stage/x"

# The library must export the C API entry point of the pinned version.
if command -v nm >/dev/null 2>&1; then
  nm -D --defined-only "$stage/lib/libonnxruntime.so.${ORT_VERSION}" | grep -q "OrtGetApiBase@@VERS_${ORT_VERSION}" \
    || die "libonnxruntime.so.${ORT_VERSION} does not export OrtGetApiBase"
fi

echo "$stamp_text" >"$stage/.provisioned"
chmod 755 "$stage"
rm -rf "$prefix"
mv "$stage" "$prefix"
trap - EXIT
log "ONNX Runtime ${ORT_VERSION} (headers ${headers_version} pinned to API ${PINNED_API_VERSION}) installed in ${prefix#"$root/"}"
