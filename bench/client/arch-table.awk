# The client benchmark's tables of two architectures side by side, row by
# row: each row's result and its ratio to the plain loop, both from its own
# architecture's table (so a ratio compares runs of one machine and one
# architecture, never across them).
# awk -f arch-table.awk build/bench-client.md build-x64/bench-client.md
# Rows are matched on figure, body, clients and implementation; a row that
# only the second table has comes last.

function trim(s) {
  gsub(/^ +| +$/, "", s)
  return s
}

FNR == 1 { file++ }

# bench_host's first line: "A 64-bit korvane_bench.exe. Processors: ..."
/^A [0-9?]+-bit korvane_bench\.exe/ {
  bits = $2
  sub(/-bit$/, "", bits)
  name[file] = bits == 64 ? "x64" : bits == 32 ? "x86" : "table " file
  about[file] = $0
  next
}

/^\| / && !/^\| figure \|/ {
  n = split($0, cell, "|")
  if (n < 8) next
  key = trim(cell[2]) "|" trim(cell[3]) "|" trim(cell[4]) "|" trim(cell[5])
  if (!(key in seen)) {
    seen[key] = 1
    order[++rows] = key
  }
  result[file, key] = trim(cell[6])
  ratio[file, key] = trim(cell[7])
}

END {
  for (f = 1; f <= 2; f++) if (!(f in name)) name[f] = "table " f
  print name[1] " and " name[2] " side by side, each from its own run; vs plain loop is to the plain Winsock loop of" \
    " the same architecture and run."
  print ""
  for (f = 1; f <= 2; f++) print "- " name[f] ": " about[f]
  print ""
  print "| figure | body | clients | implementation | " name[1] " | vs plain loop | " name[2] " | vs plain loop |"
  print "|---|---:|---:|---|---:|---:|---:|---:|"
  for (i = 1; i <= rows; i++) {
    key = order[i]
    split(key, part, "|")
    line = "| " part[1] " | " part[2] " | " part[3] " | " part[4] " |"
    for (f = 1; f <= 2; f++)
      line = line ((f, key) in result ? " " result[f, key] " | " ratio[f, key] " |" : " - | - |")
    print line
  }
}
