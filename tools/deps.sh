#!/usr/bin/env bash
# Installs the Debian packages Vindrel needs to build ("build"), to run its
# tests ("test"), to run it ("run"), to build its Debian packages ("package")
# and check them ("package-check"), to run the many-machines check ("fleet"),
# to time and judge it against the tools people would otherwise use
# ("bench") or to check its formatting ("format", that alone). As root it
# calls apt-get; otherwise it prints the command to run (with sudo or su) and
# fails.
set -euo pipefail

packages=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libvips-dev libjpeg62-turbo-dev libpng-dev
          libsimpleini-dev libxxhash-dev libexiv2-dev libheif-dev libfontconfig-dev liblcms2-dev)
for need in "$@"; do
  case "$need" in
    test) packages+=(libgtest-dev qt6-translations-l10n imagemagick fonts-wine libimage-exiftool-perl fonts-dejavu-core) ;;
    run) packages+=(fonts-wine qt6-translations-l10n fonts-dejavu-core) ;;
    package) packages+=(dpkg-dev file) ;;
    package-check) packages+=(devscripts mailcap) ;;
    fleet) packages+=(parallel openssh-server openssh-client rsync jq procps) ;;
    bench) packages+=(imagemagick graphicsmagick libvips-tools libjpeg-turbo-progs time bc) ;;
    format) packages=(clang-format-14) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Vindrel needs these packages; install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  echo "or, without sudo, with the root password:" >&2
  echo "  su -c 'apt-get install ${missing[*]}'" >&2
  exit 1
fi
