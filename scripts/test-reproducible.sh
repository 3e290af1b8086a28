#!/usr/bin/env bash
# Two builds of one commit give the same bytes (cmake/release.cmake): builds
# the shipped images (korvane.dll, kvserver.exe, kvclient.exe) once more, in
# a folder of their own inside the build, and checks
#   - that each image is byte for byte the build's own: compiled and linked
#     again, at another time and in another folder;
#   - that each PDB, linked once more in that folder at a later second, is
#     byte for byte the PDB of the link before, signature and GUID included,
#     and has the GUID and age of the build's own PDB (a PDB records the
#     folder it was linked in, so PDBs compare byte for byte within a folder).
# Only the three images and what they link are built, without the tests.
# Run by CTest: test-reproducible.sh BUILD_DIR x86|x64
. "$(dirname "$0")/lib/preamble.sh"
use_build "$1" "$2"
again=$build/reproducible
images=(korvane.dll kvserver.exe kvclient.exe)
targets=(korvane kvserver kvclient)
rm -rf "$again"

cmake -S "$root" -B "$again" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_TESTING=OFF >"$build/reproducible.log" 2>&1 ||
  { cat "$build/reproducible.log"; exit 1; }
build_again() {
  cmake --build "$again" -j "$(nproc)" --target "${targets[@]}" >>"$build/reproducible.log" 2>&1 ||
    { cat "$build/reproducible.log"; exit 1; }
}
build_again

# Whether two files hold the same bytes: says so, or shows where they differ
# and marks the run failed. same_bytes A B SAME DIFFERENT
same_bytes() {
  if cmp -s "$1" "$2"; then
    echo "reproducible: $3"
  else
    echo "reproducible: $4:" >&2
    cmp -l "$1" "$2" | head -5 >&2 || true
    status=1
  fi
}

# The PDB's identity as llvm-pdbutil gives it: "GUID: {...}" and "Age: N".
identity() {
  llvm-pdbutil dump --summary "$1" | sed -n 's/^ *\(GUID\|Age\): //p' | tr '\n' ' '
}

status=0
for image in "${images[@]}"; do
  pdb=${image%.*}.pdb
  same_bytes "$build/bin/$image" "$again/bin/$image" "$image: the same bytes from $again" \
    "$image differs from the build's own"
  if [ "$(identity "$build/bin/$pdb")" != "$(identity "$again/bin/$pdb")" ]; then
    echo "reproducible: $pdb: $(identity "$again/bin/$pdb")against the build's $(identity "$build/bin/$pdb")" >&2
    status=1
  fi
  cp "$again/bin/$pdb" "$again/$pdb.first"
done

# Link again, at a later second than the first link (ld writes the time of
# the link into the PDB's signature, which the build then replaces): the
# clock is read, not slept on.
first=$(stat -c %Y "$again/bin/korvane.pdb")
until [ "$(date +%s)" -gt "$first" ]; do sleep 0.1; done
for image in "${images[@]}"; do rm -f "$again/bin/$image"; done
build_again
for image in "${images[@]}"; do
  pdb=${image%.*}.pdb
  same_bytes "$again/$pdb.first" "$again/bin/$pdb" "$pdb: the same bytes from a second link" \
    "$pdb differs from one link to the next"
done
[ "$status" -eq 0 ] && rm -rf "$again"
exit "$status"
