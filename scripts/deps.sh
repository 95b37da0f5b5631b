#!/usr/bin/env bash
# Checks the build dependencies and installs the missing ones with apt-get when
# run as root; otherwise prints the exact command to install them.
# Usage: scripts/deps.sh [extra Debian packages...]
set -eu
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in cmake make g++ libgtest-dev libgmock-dev "$@"; do
  have_pkg "$pkg" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
# A package of another architecture (wine32:i386) needs that architecture added first.
foreign=()
for pkg in "${need[@]}"; do
  case "$pkg" in
    *:*) arch=${pkg##*:}
         dpkg --print-foreign-architectures | grep -qx "$arch" || [ "$(dpkg --print-architecture)" = "$arch" ] ||
           foreign+=("$arch") ;;
  esac
done
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing build dependencies: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  for arch in $(printf '%s\n' "${foreign[@]}" | sort -u); do dpkg --add-architecture "$arch"; done
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
else
  echo "Missing build dependencies. Install them with:" >&2
  for arch in $(printf '%s\n' "${foreign[@]}" | sort -u); do echo "  sudo dpkg --add-architecture $arch" >&2; done
  [ ${#foreign[@]} -eq 0 ] || echo "  sudo apt-get update" >&2
  echo "  sudo apt-get install -y ${need[*]}" >&2
  exit 1
fi
