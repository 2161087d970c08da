#!/usr/bin/env bash
# Installs what Twinlens needs to build and test on Debian 12 (run as root).
# Fast when everything is already there: it asks apt only for what is missing.
set -euo pipefail

# The 32-bit program runs under wine32, an i386 package beside wine64 (whose
# 32-bit DLLs are also real PE32 files for twinlens-diff's tests); apt finds
# it once i386 is a foreign architecture (the update below follows, since
# wine32:i386 is then missing).
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi

# binutils: objdump, the tests' and the folder benchmark's yardstick;
# dpkg-dev: dpkg-shlibdeps, which finds the .deb's dependencies;
# lintian: Debian's own check of the .deb, run by its package test;
# libssl-dev: libcrypto for the native build's digests and signatures;
# openssl, osslsigncode: the crypto and structure tests' signed files, made
# at build time; lld: lld-link, which links the structure tests' files as
# Microsoft's linker would; sqlite3, jq: the query tools the records'
# documentation loads them into, and their test; python3-distributed: Dask's distributed engine,
# which runs scripts/twinlens-dask.py and its test; libzydis-dev,
# libzycore-dev: Zydis, the disassembler of code/, natively (its source
# package, fetched below, for the MinGW builds); chromium: the browser the
# HTML report's tests open its pages in, headless.
packages=(
  cmake ninja-build clang libclang-rt-14-dev googletest libgtest-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine64 wine32:i386 xvfb fonts-wqy-microhei locales imagemagick x11-utils
  libcli11-dev nlohmann-json3-dev python3-pefile scdoc
  binutils dpkg-dev lintian
  libssl-dev openssl osslsigncode lld sqlite3 jq
  python3-distributed chromium
  libzydis-dev libzycore-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The window's texts are Chinese; Wine renders them only under a Chinese locale.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen >/dev/null
fi

# Zydis for the MinGW builds: Debian's source package, which cmake/Zydis.cmake
# unpacks into the build tree and compiles with the MinGW toolchain. It comes
# from the archive the machine already uses, through a deb-src entry.
zydis_source=/usr/local/src/twinlens-zydis
if ! ls "$zydis_source"/zydis_*.orig.tar.gz >/dev/null 2>&1; then
  if ! grep -rqs '^Types: *deb-src' /etc/apt/sources.list.d/; then
    uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    {
      echo 'Types: deb-src'
      echo "URIs: ${uri:-http://deb.debian.org/debian}"
      echo 'Suites: bookworm'
      echo 'Components: main'
      echo 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
    } >/etc/apt/sources.list.d/twinlens-deb-src.sources
    apt-get update -qq
  fi
  mkdir -p "$zydis_source"
  (cd "$zydis_source" && apt-get source --download-only -qq zydis >/dev/null)
fi

# EFI programs Debian ships both signed and unsigned, for the signature
# checks (tests/cli/check_signatures.py): each package's files unpacked under
# $efi, as they were downloaded once (apt-get download, no installing).
efi=/var/cache/twinlens/debian-efi
efi_packages=(shim-signed shim-unsigned shim-helpers-amd64-signed grub-efi-amd64-signed
  grub-efi-amd64-bin fwupd-amd64-signed fwupd-unsigned)
if [ ! -f "$efi/done" ]; then
  rm -rf "$efi"
  mkdir -p "$efi/debs"
  (cd "$efi/debs" && apt-get download -qq "${efi_packages[@]}" 2>/dev/null)
  for package in "${efi_packages[@]}"; do
    dpkg -x "$efi"/debs/"${package}"_*.deb "$efi/$package"
  done
  touch "$efi/done"
fi
