# Debian packages by set, from scripts/packages. Source it.
packages_manifest="$(dirname "${BASH_SOURCE[0]}")/../packages"

# Prints the packages of the sets named, once each, in the manifest's order. Fails on a set the
# manifest does not have.
packages_in() {
  local set
  for set in "$@"; do
    grep -q "^$set " "$packages_manifest" || {
      echo "scripts/packages has no set '$set'" >&2
      return 1
    }
  done
  awk -v sets=" $* " 'index(sets, " " $1 " ") && !seen[$2]++ { print $2 }' "$packages_manifest"
}

package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# True when every package of the sets named is installed, or can be (running as root).
sets_obtainable() {
  [ "$(id -u)" -eq 0 ] && return 0
  local pkg list
  list=$(packages_in "$@") || return 1
  for pkg in $list; do
    package_installed "$pkg" || return 1
  done
}

# Installs the packages of the sets named that are missing: with apt-get when running as root,
# otherwise it stops with a message naming them. Source it, then call: require_sets SET...
require_sets() {
  local missing=() pkg list
  list=$(packages_in "$@") || exit 1
  for pkg in $list; do
    package_installed "$pkg" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing ($*): ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "These packages are needed and missing: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
}
