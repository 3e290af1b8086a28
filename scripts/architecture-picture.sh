#!/usr/bin/env bash
# Makes the pictures of docs/architecture.md from their dot sources
# (docs/architecture-*.dot), installing Graphviz on demand. Not part of the
# test command; run it after changing a picture's source and check in both.
. "$(dirname "$0")/lib/preamble.sh"
setup graphviz
for source in "$root"/docs/architecture-*.dot; do
  dot -Tpng -Gdpi=100 "$source" -o "${source%.dot}.png"
  echo "architecture-picture: ${source%.dot}.png"
done
