# The environment of Windows programs under Wine in a build's own prefix.
# Sourced by preamble.sh and by wine-run.sh, so POSIX sh.

# wine_env PREFIX [ARCH]: exports the Wine environment of PREFIX. ARCH, the
# prefix's architecture (win32 or win64), holds from the prefix's making on;
# it defaults to the caller's WINEARCH, else win32, the architecture of every
# program the build makes today. It must be set: with wine64 installed, a
# prefix made without it is 64-bit.
wine_env() {
  WINEPREFIX=$1
  WINEARCH=${2:-${WINEARCH:-win32}}
  WINEDEBUG=${WINEDEBUG:--all}
  WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES
}
