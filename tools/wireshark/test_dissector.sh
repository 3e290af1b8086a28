#!/usr/bin/env bash
# Builds a capture of known Korvane frames with text2pcap, decodes it with
# tshark and korvane.lua, and compares the decoded fields with the frames.
# Exit 77 (a skip under CTest) where the Wireshark tools are missing.
#
# Usage: test_dissector.sh path/to/korvane.lua
set -euo pipefail
dissector=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

for tool in tshark text2pcap mergecap; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool not found; install tshark (scripts/setup.sh does) to test the dissector"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A home of its own: a copy of the dissector in the personal plugin folder
# would otherwise load twice and fail, and personal preferences could change
# what tshark prints.
export HOME=$work XDG_CONFIG_HOME=$work/.config
unset WIRESHARK_CONFIG_DIR

server_port=47000
client_port=50000

le16() { printf '%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
le32() { printf '%s%s' "$(le16 $(($1 & 65535)))" "$(le16 $(($1 >> 16 & 65535)))"; }
# frame TAG PARAM BODYHEX: one frame as hex, its length taken from the body.
frame() { printf '%s%s%s%s' "$(le16 $((${#3} / 2)))" "$(le16 "$1")" "$(le32 "$2")" "$3"; }
# segment DIR HEX: one TCP segment in text2pcap's hex dump form. With -D,
# O is sent by the client (the second -T port), I by the server.
segment() {
  echo "$1"
  fold -w 32 <<<"$2" | sed 's/../& /g' | awk '{ printf "%06x %s\n", (NR - 1) * 16, $0 }'
}

# A 4088-byte body whose bytes differ from their neighbours, so that a
# reassembly out of order or with a gap shows in the decoded body.
big_body=$(awk 'BEGIN { for (i = 0; i < 4088; i++) printf "%02x", i % 251 }')
big=$(frame 0xffff 0xffffffff "$big_body")
small=$(frame 0x0020 0xdeadbeef 0102)
# bodyLength 4089: one byte more than a frame may carry.
oversized=$(le16 4089)$(le16 0x0bad)$(le32 0)

{
  # 03 00 01 02 03 04 00 00 41 42 43 and an empty-body frame in one segment.
  segment O "$(frame 0x0201 0x403 414243)$(frame 0x0001 0 '')"
  # The largest frame, split after 1000 bytes; the segment that completes it
  # holds a whole frame more and then the first 3 bytes of a header.
  segment O "${big:0:2000}"
  segment O "${big:2000}$(frame 0x0010 1 ff)${small:0:6}"
  segment O "${small:6}"
  # The server sends a frame, then the start of a header announcing too long
  # a body: judged at once, without waiting for the rest of the header.
  segment I "$(frame 0x0102 0x12345678 6869)${oversized:0:8}"
  # What the server sends next can no longer be framed.
  segment I "${oversized:8}0000$(frame 0x0103 1 00)"
  # The client's direction keeps its framing.
  segment O "$(frame 0x0030 2 '')"
} >"$work/stream.txt"
# A second connection on the dissector's default port; its server sends a
# whole oversized header and two bytes more in one segment.
{
  segment O "$(frame 0x0040 3 07)"
  segment I "${oversized}0000"
} >"$work/default_port.txt"

# quiet COMMAND...: runs it, showing what it said only if it failed.
quiet() {
  "$@" >"$work/tool.log" 2>&1 || { echo "FAIL: $*"; cat "$work/tool.log"; exit 1; }
}
# Both ends on loopback, as in development: only the ports tell the two
# directions apart.
quiet text2pcap -q -D -T "$server_port,$client_port" -4 127.0.0.1,127.0.0.1 \
  "$work/stream.txt" "$work/stream.pcapng"
quiet text2pcap -q -D -T 7000,$((client_port + 1)) -4 10.0.0.2,10.0.0.1 \
  "$work/default_port.txt" "$work/default_port.pcapng"
quiet mergecap -a -w "$work/all.pcapng" "$work/stream.pcapng" "$work/default_port.pcapng"

failed=0
shown=
# decode NAME EXPECTED_FILE TSHARK_ARGS...: decodes the capture, compares.
decode() {
  local name=$1 expected=$2
  shift 2
  local status=0
  tshark -r "$work/all.pcapng" -X lua_script:"$dissector" "$@" \
    -T fields -E occurrence=a -E aggregator=, \
    -e frame.number -e tcp.srcport -e korvane.length -e korvane.tag \
    -e korvane.param -e korvane.body -e korvane.unframed -e korvane.oversized \
    -e _ws.col.Info \
    >"$work/$name.out" 2>"$work/$name.err" || status=$?
  # tshark warns when run as root; that is all it may say on stderr (an error
  # in loading or running the script shows up here).
  grep -v '^Running as user "root" and group "root"\. This could be dangerous\.$' \
    "$work/$name.err" >"$work/$name.err2" || true
  if [ $status -ne 0 ] || [ -s "$work/$name.err2" ]; then
    echo "FAIL $name: tshark exit status $status"
    cat "$work/$name.err2"
    failed=1
  elif ! diff -u "$expected" "$work/$name.out" >"$work/$name.diff"; then
    echo "FAIL $name: decoded fields differ (- expected, + decoded)"
    cut -c 1-300 "$work/$name.diff"
    failed=1
  else
    echo "ok   $name"
    # The fields once per expected table; a later run against it only says ok.
    [[ " $shown " == *" $expected "* ]] && return
    shown+=" $expected"
    sed -E 's/([0-9a-f]{16})[0-9a-f]{16,}/\1.../g; s/^/     /' "$work/$name.out"
  fi
}

row() { local IFS=$'\t'; echo "$*"; }

# Moved to the test's port by the preference. Packets 8 and 9, on port 7000,
# must not be decoded: the dissector gives up its default port when the
# preference changes.
# An empty body is an empty field, which tshark lists as <MISSING>; the
# malformed mark (korvane.oversized) lists as 1; a segment that holds only the
# start of a frame keeps TCP's summary.
{
  row 1 $client_port 3,0 0x0201,0x0001 0x00000403,0x00000000 '414243,<MISSING>' '' '' \
    'tag=0x0201 param=0x00000403 len=3, tag=0x0001 param=0x00000000 len=0'
  row 2 $client_port '' '' '' '' '' '' \
    "$client_port → $server_port [ACK] Seq=20 Ack=1 Win=8192 Len=1000 [TCP segment of a reassembled PDU]"
  row 3 $client_port 4088,1 0xffff,0x0010 0xffffffff,0x00000001 "$big_body,ff" '' '' \
    'tag=0xffff param=0xffffffff len=4088, tag=0x0010 param=0x00000001 len=1'
  row 4 $client_port 2 0x0020 0xdeadbeef 0102 '' '' 'tag=0x0020 param=0xdeadbeef len=2'
  row 5 $server_port 2,4089 0x0102 0x12345678 6869 ad0b 1 \
    'tag=0x0102 param=0x12345678 len=2, len=4089 above 4088: framing broken'
  row 6 $server_port '' '' '' '' "${oversized:8}0000$(frame 0x0103 1 00)" '' \
    'bytes after broken framing'
  row 7 $client_port 0 0x0030 0x00000002 '<MISSING>' '' '' 'tag=0x0030 param=0x00000002 len=0'
} >"$work/port_preference.expected"
decode port_preference "$work/port_preference.expected" \
  -o korvane.tcp.port:$server_port -Y "tcp.port == $server_port || korvane"
# Two passes, as the GUI works: reassembly and the broken framing must come
# out the same when packets are dissected again.
decode two_pass "$work/port_preference.expected" -2 \
  -o korvane.tcp.port:$server_port -Y "tcp.port == $server_port || korvane"

# Without the preference only the connection on the default port is decoded.
{
  row 8 $((client_port + 1)) 1 0x0040 0x00000003 07 '' '' 'tag=0x0040 param=0x00000003 len=1'
  row 9 7000 4089 0x0bad 0x00000000 '' 0000 1 'len=4089 above 4088: framing broken'
} >"$work/default_port.expected"
decode default_port "$work/default_port.expected" -Y korvane

exit $failed
