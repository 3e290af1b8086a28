# What a release is made of and what it must hold, for scripts/package.sh,
# which makes the releases, and scripts/test-package.sh, which checks them in
# the suite. Sourced after lib/preamble.sh. Gives:
#   stage_release DIR           the build's release tree (its install) in DIR
#   check_release DIR           fails unless DIR is a user's package: the files
#                               its README names, the PDB each image's record
#                               names beside it, no MinGW-only piece outside
#                               mingw/, every relative link of every .md in it
#                               resolving inside it
#   write_nupkg FILE BUILD...   the NuGet package of the builds named (each an
#                               x86 or x64 build folder) as FILE
#   check_nupkg FILE            fails unless FILE is such a package whose XML
#                               parses and whose .targets names only files the
#                               package holds
# A failed check says what is wrong on standard error.

release_fail() {
  echo "release: $*" >&2
  return 1
}

# image_machine FILE: i386 or x86_64, the machine of a PE image.
image_machine() {
  llvm-readobj --file-headers "$1" | sed -n 's/^Arch: //p'
}

stage_release() {
  rm -rf "$1"
  cmake --install "$build" --prefix "$1" >/dev/null
}

# check_links DIR: every relative link target of DIR's Markdown files (the
# part of [text](target) before any #anchor) names a file or folder inside
# DIR, resolved from the file's own folder.
check_links() {
  local dir=$1 md target path bad=0 real
  real=$(realpath -- "$dir")
  while IFS= read -r -d '' md; do
    while IFS= read -r target; do
      case $target in
        http://* | https://* | mailto:* | '#'*) continue ;;
      esac
      target=${target%%#*}
      path=$(realpath -m -- "$(dirname "$md")/$target")
      case $path/ in
        "$real"/*) ;;
        *)
          echo "release: ${md#"$dir"/} links to $target, outside the package" >&2
          bad=1
          continue
          ;;
      esac
      if [ ! -e "$path" ]; then
        echo "release: ${md#"$dir"/} links to $target, which the package does not hold" >&2
        bad=1
      fi
    done < <(grep -o '\]([^)[:space:]]*)' "$md" | sed 's/^](\(.*\))$/\1/')
  done < <(find "$dir" -name '*.md' -print0)
  return "$bad"
}

check_release() {
  local dir=$1 file image pdb machine want
  for file in README.md LICENSE include/korvane.h lib/korvane.lib lib/korvane.def \
    lib/cmake/Korvane/KorvaneConfig.cmake bin/korvane.dll bin/kvserver.exe bin/kvclient.exe \
    mingw/lib/libkorvane.dll.a mingw/lib/libkorvane_static.a mingw/include/korvane/util/platform.h \
    examples/host/CMakeLists.txt examples/host/main.cpp docs/protocol.md; do
    [ -f "$dir/$file" ] || release_fail "$dir holds no $file" || return 1
  done
  # Beside the Visual C++ files only what Visual C++ uses: archives and the
  # internal headers are MinGW's, under mingw/.
  file=$(cd "$dir" && find . -path ./mingw -prune -o \( -name '*.a' -o -path './include/korvane' \) -print | head -1)
  [ -z "$file" ] || release_fail "$dir holds the MinGW-only ${file#./} outside mingw/" || return 1
  [ "$(cd "$dir/include" && ls)" = korvane.h ] || release_fail "$dir/include holds more than korvane.h" || return 1
  case $arch in
    x86) want=i386 ;;
    x64) want=x86_64 ;;
  esac
  for image in "$dir"/bin/*.dll "$dir"/bin/*.exe; do
    machine=$(image_machine "$image")
    [ "$machine" = "$want" ] || release_fail "${image#"$dir"/} is $machine, not $want" || return 1
    pdb=$(llvm-readobj --coff-debug-directory "$image" | sed -n 's/^ *PDBFileName: //p')
    [ -n "$pdb" ] && [ -f "$(dirname "$image")/$pdb" ] ||
      release_fail "${image#"$dir"/} names the PDB '$pdb', which is not beside it" || return 1
  done
  check_links "$dir"
}

# The NuGet package: the header, and per platform (Win32, x64) the import
# library, the DLL and its PDB, under build/native/ with the .targets that
# Visual Studio's package manager imports into a project. The OPC parts
# ([Content_Types].xml, _rels/.rels) make the zip a package as NuGet writes
# one.
nupkg_id=Korvane

write_nupkg() {
  local out stage version="" platforms="" blocks="" b platform system bits a
  out=$(realpath -m -- "$1")
  shift
  stage=$(mktemp -d)
  mkdir -p "$stage/build/native/include" "$stage/_rels"
  for b in "$@"; do
    platform=$(sed -n 's/^KORVANE_PACKAGE_NAME:INTERNAL=korvane-\([^-]*\)-\(.*\)$/\1 \2/p' "$b/CMakeCache.txt")
    read -r version system <<<"$platform"
    case $system in
      win32) platform=Win32 bits=32 a=x86 ;;
      win64) platform=x64 bits=64 a=x64 ;;
      *) release_fail "$b is not a build of x86 or x64" || return 1 ;;
    esac
    mkdir -p "$stage/build/native/lib/$platform" "$stage/build/native/bin/$platform"
    cp "$b/lib/korvane.lib" "$stage/build/native/lib/$platform/"
    cp "$b/bin/korvane.dll" "$b/bin/korvane.pdb" "$stage/build/native/bin/$platform/"
    blocks+=$(sed -e "s/@PLATFORM@/$platform/g" -e "s/@ARCH@/$a/g" -e "s/@BITS@/$bits/g" \
      "$root/package/Korvane.platform.targets.in")$'\n'
    platforms+="${platforms:+ and }$platform"
  done
  cp "$root/include/korvane.h" "$stage/build/native/include/"
  cp "$root/LICENSE" "$stage/LICENSE.txt"
  sed -e "s/@ID@/$nupkg_id/" -e "s/@VERSION@/$version/" -e "s/@PLATFORMS@/$platforms/" \
    "$root/package/Korvane.manifest.xml.in" >"$stage/$nupkg_id.nuspec"
  # Through the environment: awk -v would read the blocks' backslashes as
  # escapes (lib\x64 as "libd").
  KORVANE_BLOCKS=$blocks KORVANE_PLATFORMS=$platforms awk '
    $0 == "@PLATFORM_BLOCKS@" { printf "%s", ENVIRON["KORVANE_BLOCKS"]; next }
    { gsub(/@PLATFORMS@/, ENVIRON["KORVANE_PLATFORMS"]); print }' "$root/package/Korvane.targets.in" \
    >"$stage/build/native/$nupkg_id.targets"
  cat >"$stage/[Content_Types].xml" <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />
  <Default Extension="nuspec" ContentType="application/octet" />
  <Default Extension="targets" ContentType="application/octet" />
  <Default Extension="h" ContentType="application/octet" />
  <Default Extension="lib" ContentType="application/octet" />
  <Default Extension="dll" ContentType="application/octet" />
  <Default Extension="pdb" ContentType="application/octet" />
  <Default Extension="txt" ContentType="application/octet" />
</Types>
EOF
  cat >"$stage/_rels/.rels" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/$nupkg_id.nuspec" Id="R1" />
</Relationships>
EOF
  rm -f "$out"
  (cd "$stage" && cmake -E tar cf "$out" --format=zip -- *.nuspec LICENSE.txt '[Content_Types].xml' _rels build)
  rm -rf "$stage"
}

check_nupkg() {
  local file dir xml targets path platform format want status=0
  file=$(realpath -- "$1")
  dir=$(mktemp -d)
  (cd "$dir" && cmake -E tar xf "$file") || { rm -rf "$dir"; release_fail "$file does not unpack"; return 1; }
  for xml in "$dir/$nupkg_id.nuspec" "$dir/build/native/$nupkg_id.targets" "$dir/[Content_Types].xml" "$dir/_rels/.rels"; do
    if [ ! -f "$xml" ]; then
      release_fail "$file holds no ${xml#"$dir"/}"
      status=1
    elif ! xmllint --noout "$xml"; then
      release_fail "${xml#"$dir"/} in $file does not parse"
      status=1
    fi
  done
  if [ "$status" -eq 0 ]; then
    [ "$(xmllint --xpath "string(/*[local-name()='package']/*[local-name()='metadata']/*[local-name()='id'])" \
      "$dir/$nupkg_id.nuspec")" = "$nupkg_id" ] || { release_fail "the .nuspec's id is not $nupkg_id"; status=1; }
    [ -f "$dir/$(xmllint --xpath "string(//*[local-name()='license'])" "$dir/$nupkg_id.nuspec")" ] ||
      { release_fail "the .nuspec's license file is not in $file"; status=1; }
    targets=$dir/build/native/$nupkg_id.targets
    [ "$(xmllint --xpath "local-name(/*)" "$targets")" = Project ] ||
      { release_fail "the .targets is no MSBuild project"; status=1; }
    # Every path it names, relative to its own folder ($(MSBuildThisFileDirectory)).
    while IFS= read -r path; do
      path=${path#'$(MSBuildThisFileDirectory)'}
      path=${path//\\//}
      if [ ! -e "$dir/build/native/$path" ]; then
        release_fail "the .targets names $path, which $file does not hold"
        status=1
      fi
    done < <(grep -o '\$(MSBuildThisFileDirectory)[^;"<]*' "$targets")
    [ -f "$dir/build/native/include/korvane.h" ] || { release_fail "$file holds no include/korvane.h"; status=1; }
    # Each platform's DLL is of that platform.
    for platform in "$dir"/build/native/bin/*; do
      case ${platform##*/} in
        Win32) want=i386 ;;
        x64) want=x86_64 ;;
        *) release_fail "$file has a platform ${platform##*/}"; status=1; continue ;;
      esac
      format=$(image_machine "$platform/korvane.dll")
      [ "$format" = "$want" ] || { release_fail "${platform##*/}'s korvane.dll is $format"; status=1; }
      grep -q "'\$(Platform)' == '${platform##*/}'" "$targets" ||
        { release_fail "the .targets has no part for ${platform##*/}"; status=1; }
    done
  fi
  rm -rf "$dir"
  return "$status"
}
