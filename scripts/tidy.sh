#!/usr/bin/env bash
# Static analysis of the library's own code with clang-tidy 14: the checks
# bugprone-* (less easily-swappable-parameters, below), cert-* (less
# cert-err33-c, which asks every printf's result to be checked),
# concurrency-*, performance-* and the clang analyzer's, over
# every source of the layers (client, net, sync, log, util) and the headers
# they include, parsed as the build of the architecture compiles them (its
# compile database, GCC's MinGW headers). Prints what it finds and fails if
# it finds anything. Not part of the test command.
# Usage: [KORVANE_ARCH=x64] scripts/tidy.sh [DIR...]   (default: client net sync log util)
. "$(dirname "$0")/lib/preamble.sh"
setup clang-tidy
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(client net sync log util)
db=$build/tidy
cmake -S "$root" -B "$db" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES=OFF >/dev/null
# clang parses as GCC's cross compiler does: its target, its own header
# folders, but clang's intrinsics headers first (GCC's use builtins clang has
# under other names; windows.h includes them on x64).
compiler=$(grep -m1 '"command"' "$db/compile_commands.json" | sed 's/^ *"command": "\([^ ]*\) .*/\1/')
target=$("$compiler" -dumpmachine)
includes=("--extra-arg=-isystem$(clang-tidy --version >/dev/null && clang -print-resource-dir)/include")
while read -r dir; do includes+=("--extra-arg=-isystem$dir"); done < <(
  "$compiler" -E -x c++ - -v </dev/null 2>&1 | sed -n '/#include <...> search starts here:/,/End of search list./p' |
    sed -n 's/^ \(\/.*\)/\1/p')
# Less bugprone-easily-swappable-parameters: it flags every pair of
# parameters of one type, and the layers' operations (the host's interface,
# the file and lock wrappers, the conversions) take the parameters the
# system calls they stand for take, in that order.
checks='-*,bugprone-*,-bugprone-easily-swappable-parameters,cert-*,-cert-err33-c,concurrency-*,performance-*,clang-analyzer-*'
filter="^$root/($(IFS='|'; echo "${dirs[*]}"))/"
sources=()
for d in "${dirs[@]}"; do
  while IFS= read -r f; do sources+=("$f"); done < <(find "$root/$d" -name '*.cpp' | sort)
done
status=0
out=$(clang-tidy -p "$db" --quiet --extra-arg=--target="$target" --extra-arg=-nostdinc "${includes[@]}" \
  -checks="$checks" -header-filter="$filter" "${sources[@]}" 2>/dev/null) || status=$?
findings=$(printf '%s\n' "$out" | grep -E ': (warning|error):' | sort -u || true)
if [ -n "$findings" ]; then
  printf '%s\n' "$out"
  echo "tidy: $(printf '%s\n' "$findings" | wc -l) findings in ${dirs[*]}" >&2
  exit 1
fi
echo "tidy: no findings in ${dirs[*]} (${#sources[@]} sources)"
exit "$status"
