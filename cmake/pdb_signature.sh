#!/usr/bin/env bash
# Makes a PDB written by GNU ld reproducible: sets the 32-bit signature of its
# information stream, which ld fills with the time of the link, to the first
# four bytes of the PDB's GUID, as lld does for a reproducible build (/Brepro).
# ld derives the GUID, which the image's CodeView record names together with
# the age, from the image's contents, so after this step two links of the same
# objects give the same PDB. Debuggers match an image to its PDB by GUID and
# age; the signature counts only for the old NB10 records, which this build
# does not write.
#   pdb_signature.sh FILE.pdb      (a POST_BUILD step, cmake/release.cmake)
#
# The file is an MSF container: a superblock (block size at byte 32, the
# directory's size at 44, the block of the directory's block list at 52), a
# directory (stream count, stream sizes, each stream's block numbers) and the
# streams in blocks. Stream 1, the PDB information stream, starts with its
# version (4 bytes), signature (4), age (4) and GUID (16).
set -euo pipefail
pdb=$1

u32() { od -An -tu4 -j "$1" -N4 -- "$pdb" | tr -d ' \n'; }

magic=$(head -c 24 -- "$pdb")
if [ "$magic" != "Microsoft C/C++ MSF 7.00" ]; then
  echo "pdb_signature: $pdb is not an MSF 7.00 file" >&2
  exit 1
fi
block=$(u32 32)
directory_bytes=$(u32 44)
block_list=$(u32 52)
if [ "$block" -lt 512 ] || [ $((block & (block - 1))) -ne 0 ]; then
  echo "pdb_signature: $pdb: block size $block" >&2
  exit 1
fi

# A 32-bit word of the directory, which may span several blocks.
directory_word() {
  local offset=$1 number
  [ "$offset" -lt "$directory_bytes" ] || { echo "pdb_signature: $pdb: directory too short" >&2; exit 1; }
  number=$(u32 $((block_list * block + 4 * (offset / block))))
  u32 $((number * block + offset % block))
}

streams=$(directory_word 0)
[ "$streams" -ge 2 ] || { echo "pdb_signature: $pdb has no information stream" >&2; exit 1; }
size0=$(directory_word 4)
blocks0=0
[ "$size0" -eq 4294967295 ] || blocks0=$(((size0 + block - 1) / block))
size1=$(directory_word 8)
[ "$size1" -ge 28 ] || { echo "pdb_signature: $pdb: information stream of $size1 bytes" >&2; exit 1; }
info=$(($(directory_word $((4 + 4 * streams + 4 * blocks0))) * block))
version=$(u32 "$info")
if [ "$version" -ne 20000404 ]; then
  echo "pdb_signature: $pdb: information stream version $version, not VC70 (20000404)" >&2
  exit 1
fi
dd if="$pdb" of="$pdb" bs=1 skip=$((info + 12)) seek=$((info + 4)) count=4 conv=notrunc status=none
