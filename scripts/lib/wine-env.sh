# The environment of Windows programs under Wine in a build's own prefix.
# Sourced by preamble.sh and by wine-run.sh, so POSIX sh.

# wine_env PREFIX [ARCH]: exports the Wine environment of PREFIX and sets
# WINE, the loader of the prefix's programs. ARCH, the prefix's architecture
# (win32 or win64), holds from the prefix's making on; it defaults to the
# caller's WINEARCH, else win32. It must be set: with wine64 installed, a
# prefix made without it is 64-bit. /usr/bin/wine is the 32-bit loader; the
# 64-bit one, which runs the x64 build's programs, is not on PATH.
wine_env() {
  WINEPREFIX=$1
  WINEARCH=${2:-${WINEARCH:-win32}}
  WINEDEBUG=${WINEDEBUG:--all}
  WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES
  if [ "$WINEARCH" = win64 ]; then
    WINE=/usr/lib/wine/wine64
  else
    WINE=wine
  fi
}
