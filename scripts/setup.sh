#!/usr/bin/env bash
# Installs what building and testing Korvane needs on Debian 12, and nothing
# when it is all there already (one dpkg query, no apt call).
set -euo pipefail

# Both architectures: the i686 and x86_64 cross compilers (-posix, the
# variant with std::thread), 32-bit Wine and wine64 (the 64-bit loader and
# wineserver; a prefix's architecture is pinned where it is made).
# tshark (with text2pcap from wireshark-common) decodes the dissector test's capture.
# clang, lld and llvm build korvane.lib (llvm-dlltool) and the test host in the
# platform's C++ interface (clang, lld-link), and check both (llvm-nm, llvm-readobj).
# libwine-dev:i386 and libwine-dev:amd64 (Wine's C runtime and Windows
# headers, and its import libraries of each architecture, whose export lists
# the suite's own are made from) and libc++-14-dev (standard C++ headers)
# stand in for Visual C++'s SDK and headers when the suite builds hosts as a
# Visual C++ user does (clang-cl).
# libxml2-utils (xmllint) parses the NuGet package's .nuspec and .targets
# (scripts/lib/release.sh); llvm's llvm-pdbutil reads the PDBs.
packages=(cmake g++-mingw-w64-i686 g++-mingw-w64-x86-64-posix wine wine32:i386 wine64 xvfb xauth locales googletest
          tshark clang lld llvm libwine-dev:i386 libwine-dev:amd64 libc++-14-dev libxml2-utils)
# Extra packages a caller asks for (for example tools used by optional scripts).
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  # wireshark-common would otherwise ask whether to install dumpcap setuid;
  # the tests read capture files only and need no capture rights.
  echo 'wireshark-common wireshark-common/install-setuid boolean false' |
    "${sudo_cmd[@]}" debconf-set-selections
  # env passes the variable through sudo, which would otherwise drop it.
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The code page 936 locale: GetACP() under Wine follows the Unix locale.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  echo "setup: generating zh_CN.UTF-8" >&2
  "${sudo_cmd[@]}" sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi
