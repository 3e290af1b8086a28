# Sourced by the scripts that run Windows programs: the build's own Wine prefix,
# created on first use, and a persistent wineserver for the caller's lifetime
# (process starts drop from about 0.8 s to 0.05 s with one running).
# Needs $build. Defines wine_up and wine_down.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

wine_up() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating prefix $WINEPREFIX" >&2
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  # Status 2 means a wineserver already runs for this prefix (a run in
  # parallel, or one left behind): use it rather than fail.
  wineserver -p || [ $? -eq 2 ]
  # The first program of a wineserver session starts Wine's own services, which
  # inherit its standard handles; start them here, away from any test's pipes,
  # or CTest would wait on their copies of a test's output.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

wine_down() {
  wineserver -k 2>/dev/null || true
}
