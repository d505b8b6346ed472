# shellcheck shell=bash disable=SC2034,SC2154
# Shared by the provisioning scripts; they source it first, with $here set to
# their own folder.
script_name="$(basename "${BASH_SOURCE[1]}")"
root="$(cd "$here/../.." && pwd)"
# Downloads are cached outside the build folder, so a clean build reuses them.
cache_root="${SORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sorvane-build}"

die() { echo "$script_name: error: $*" >&2; exit 1; }
log() { echo "$script_name: $*"; }

as_root=()
if [[ $(id -u) -ne 0 ]]; then as_root=(sudo); fi

# Installs the named Debian packages that are not installed yet.
need_debs() {
  local missing=() pkg
  for pkg in "$@"; do
    [[ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)" == "install ok installed" ]] || missing+=("$pkg")
  done
  ((${#missing[@]} == 0)) && return 0
  log "installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq || die "apt-get update failed"
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" \
    || die "could not install ${missing[*]}"
}
