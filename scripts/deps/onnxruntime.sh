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
# (outside build/) so a clean build does not fetch them again.
set -euo pipefail

ORT_VERSION=1.20.1
WHEEL_NAME="onnxruntime-${ORT_VERSION}-cp311-cp311-manylinux_2_27_x86_64.manylinux_2_28_x86_64.whl"
WHEEL_SHA256=5eec64c0269dcdb8d9a9a53dc4d64f87b9e0c19801d9321246a53b7eb5a7d1bc
HEADERS_DEB_VERSION=1.21.0+dfsg-1
HEADERS_DEB_NAME="libonnxruntime-dev_${HEADERS_DEB_VERSION}_amd64.deb"
HEADERS_DEB_SHA256=14f7d959d5deacbcf1504830d4189f91fc67382b399ed9ae9d3aa9c4050ced08
PINNED_API_VERSION=20

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=scripts/deps/common.sh
source "$here/common.sh"
prefix="$root/build/deps/onnxruntime"
cache="$cache_root/onnxruntime"
stamp="$prefix/.provisioned"
stamp_text="onnxruntime lib ${ORT_VERSION} ${WHEEL_SHA256} headers ${HEADERS_DEB_VERSION} ${HEADERS_DEB_SHA256} api ${PINNED_API_VERSION}"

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
  echo "onnxruntime ${ORT_VERSION}: already provisioned in build/deps/onnxruntime"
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
deb="$cache/$HEADERS_DEB_NAME"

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
if [[ ! -f "$deb" ]]; then
  log "downloading libonnxruntime-dev ${HEADERS_DEB_VERSION} (headers)"
  apt_dir="$cache/apt-trixie"
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/preferences.d" "$apt_dir/dl"
  echo "deb $(debian_mirror) trixie main" >"$apt_dir/sources.list"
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
  apt-get "${apt_opts[@]}" -qq update || die "apt-get update for the trixie package index failed"
  (cd "$apt_dir/dl" && apt-get "${apt_opts[@]}" -qq download "libonnxruntime-dev=${HEADERS_DEB_VERSION}") \
    || die "apt-get download libonnxruntime-dev=${HEADERS_DEB_VERSION} failed (version no longer in the archive?)"
  mv "$apt_dir/dl/$HEADERS_DEB_NAME" "$deb" || die "apt-get did not produce $HEADERS_DEB_NAME"
  rm -rf "$apt_dir"
fi
check_sha256 "$deb" "$HEADERS_DEB_SHA256"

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

dpkg-deb -x "$deb" "$stage/x/deb" || die "could not unpack $deb"
cp -a "$stage/x/deb/usr/include/onnxruntime/." "$stage/include/"
cp "$stage/x/deb/usr/share/doc/libonnxruntime-dev/copyright" "$stage/share/licenses/debian-copyright"
rm -rf "$stage/x"

capi="$stage/include/onnxruntime_c_api.h"
grep -q '^#define ORT_API_VERSION 21$' "$capi" || die "unexpected ORT_API_VERSION line in onnxruntime_c_api.h"
# Guarded, so a build that defines ORT_API_VERSION=20 itself sees no redefinition.
sed -i "s/^#define ORT_API_VERSION 21\$/#ifndef ORT_API_VERSION\\n#define ORT_API_VERSION ${PINNED_API_VERSION}\\n#endif/" "$capi"
grep -q "^#define ORT_API_VERSION ${PINNED_API_VERSION}\$" "$capi" || die "could not pin ORT_API_VERSION"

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
log "ONNX Runtime ${ORT_VERSION} (headers pinned to API ${PINNED_API_VERSION}) installed in build/deps/onnxruntime"
