#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, only those missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config git locales
  libpugixml-dev nlohmann-json3-dev libtinyexr-dev zlib1g-dev libpng-dev libopenexr-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  e2fsprogs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale, for the tests that prove numbers are read whatever the host's locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ -e /usr/share/i18n/locales/de_DE ] && command -v localedef >/dev/null; then
    localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "deps: could not generate de_DE.UTF-8; locale tests will be skipped"
  fi
fi

# A Turkish single-byte locale, whose tolower maps 'I' to a dotless i: for the tests that prove
# words are compared whatever the host's locale.
if ! locale -a 2>/dev/null | grep -qi '^tr_TR\.iso-\?8859-\?9$'; then
  if [ -e /usr/share/i18n/locales/tr_TR ] && command -v localedef >/dev/null; then
    localedef -i tr_TR -f ISO-8859-9 tr_TR.ISO-8859-9 || echo "deps: could not generate tr_TR.ISO-8859-9; locale tests will be skipped"
  fi
fi
