# Debian packages for the tests. Source it.
package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# True when every package named is installed, or can be (running as root).
packages_obtainable() {
  [ "$(id -u)" -eq 0 ] && return 0
  local pkg
  for pkg in "$@"; do
    package_installed "$pkg" || return 1
  done
}

# Installs Debian packages that are missing: with apt-get when running as root, otherwise it
# stops with a message naming them. Source it, then call: require_packages PKG...
require_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    package_installed "$pkg" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "These packages are needed and missing: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
}
