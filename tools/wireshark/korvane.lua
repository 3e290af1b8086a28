-- korvane.lua - Wireshark dissector for the Korvane frame protocol.
--
-- A Korvane connection is one TCP stream carrying frames back to back in both
-- directions, with nothing between them. Each frame is an 8-byte
-- little-endian header followed by its body:
--
--   offset 0  u16  bodyLength  body bytes after the header, 0 to 4088
--   offset 2  u16  tag         opaque to the library
--   offset 4  u32  param       opaque to the library
--   offset 8       body        bodyLength bytes
--
-- Frames split across segments are reassembled; a segment may hold several
-- frames. A header announcing more than 4088 body bytes breaks the framing:
-- it is marked malformed, and the rest of that direction of the stream is
-- shown as undecoded bytes, since no later frame boundary can be trusted.
--
-- Load with `-X lua_script:korvane.lua` or copy into the personal plugin
-- folder; the TCP port is the preference korvane.tcp.port (default 7000).

local HEADER_SIZE = 8
local MAX_BODY = 4088
local DEFAULT_PORT = 7000

local korvane = Proto("korvane", "Korvane frame protocol")

local f_length = ProtoField.uint16("korvane.length", "Body length", base.DEC)
local f_tag = ProtoField.uint16("korvane.tag", "Tag", base.HEX)
local f_param = ProtoField.uint32("korvane.param", "Param", base.HEX)
local f_body = ProtoField.bytes("korvane.body", "Body")
local f_unframed = ProtoField.bytes("korvane.unframed", "Bytes after broken framing")
korvane.fields = { f_length, f_tag, f_param, f_body, f_unframed }

local e_oversized = ProtoExpert.new("korvane.oversized",
  "Body length above 4088: the framing is broken",
  expert.group.MALFORMED, expert.severity.ERROR)
korvane.experts = { e_oversized }

korvane.prefs["tcp.port"] = Pref.uint("TCP port", DEFAULT_PORT,
  "TCP port of Korvane connections (either end); 0 decodes none")

local tcp_port_table = DissectorTable.get("tcp.port")
local registered_port = 0

local function register_port(port)
  if port == registered_port then return end
  if registered_port ~= 0 then tcp_port_table:remove(registered_port, korvane) end
  if port ~= 0 then tcp_port_table:add(port, korvane) end
  registered_port = port
end

function korvane.prefs_changed()
  register_port(korvane.prefs["tcp.port"])
end

-- Where each direction of a stream lost its framing: key "stream/src:port",
-- value the number of the packet holding the oversized header. A packet's
-- number, not the order of dissection, decides, so that the GUI re-dissecting
-- packets in any order shows the same as the first pass.
local broken_at = {}
local f_tcp_stream = Field.new("tcp.stream")

function korvane.init()
  broken_at = {}
end

local function direction_key(pinfo)
  local stream = f_tcp_stream()
  return tostring(stream and stream.value or "?") .. "/" ..
    tostring(pinfo.src) .. ":" .. tostring(pinfo.src_port)
end

-- The first frame of a packet replaces TCP's summary in the Info column; later
-- ones append. TCP calls the dissector more than once for a packet that
-- completes a reassembled frame and holds more, so "first" is remembered in the
-- packet's own private table, which lives for one dissection of that packet.
local function add_info(pinfo, text)
  if pinfo.private["korvane.info"] == nil then
    pinfo.cols.info:set(text)
    pinfo.private["korvane.info"] = "1"
  else
    pinfo.cols.info:append(", " .. text)
  end
end

-- Decodes the oversized header at offset (at least its two length bytes are
-- present; tag and param once all eight are) and everything after it in this
-- buffer as unframed bytes.
local function dissect_broken(tvb, pinfo, tree, offset)
  local length = tvb(offset, 2):le_uint()
  local item = tree:add(korvane, tvb(offset), "Korvane frame (malformed)")
  local length_item = item:add_le(f_length, tvb(offset, 2))
  length_item:add_proto_expert_info(e_oversized)
  local remaining = tvb:len() - offset
  local rest = 2
  if remaining >= HEADER_SIZE then
    item:add_le(f_tag, tvb(offset + 2, 2))
    item:add_le(f_param, tvb(offset + 4, 4))
    rest = HEADER_SIZE
  end
  if remaining > rest then
    item:add(f_unframed, tvb(offset + rest))
  end
  add_info(pinfo, string.format("len=%d above %d: framing broken", length, MAX_BODY))
end

function korvane.dissector(tvb, pinfo, tree)
  local total = tvb:len()
  if total == 0 then return 0 end
  pinfo.cols.protocol:set("KORVANE")

  local key = direction_key(pinfo)
  local broken = broken_at[key]
  -- Also later parts of the packet that broke it: TCP may call again for
  -- bytes behind a reassembled frame.
  if pinfo.private["korvane.broken"] ~= nil or (broken ~= nil and pinfo.number > broken) then
    tree:add(korvane, tvb(), "Korvane (after broken framing)"):add(f_unframed, tvb())
    add_info(pinfo, "bytes after broken framing")
    return total
  end

  local offset = 0
  while offset < total do
    local remaining = total - offset
    -- The length is judged as soon as its two bytes are here: an oversized
    -- one must not make reassembly wait for bytes that will never form a frame.
    if remaining >= 2 and tvb(offset, 2):le_uint() > MAX_BODY then
      if broken == nil or pinfo.number < broken then broken_at[key] = pinfo.number end
      pinfo.private["korvane.broken"] = "1"
      dissect_broken(tvb, pinfo, tree, offset)
      return total
    end
    if remaining < HEADER_SIZE then
      -- "One more segment", not the missing header bytes: TCP then hands
      -- over all it has, and a body length learnt from the completed header
      -- does not extend a reassembly inside one packet, which Wireshark's
      -- second pass (and the GUI) would not repeat.
      pinfo.desegment_offset = offset
      pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
      return total
    end
    local length = tvb(offset, 2):le_uint()
    local frame_size = HEADER_SIZE + length
    if remaining < frame_size then
      pinfo.desegment_offset = offset
      pinfo.desegment_len = frame_size - remaining
      return total
    end

    local tag = tvb(offset + 2, 2):le_uint()
    local param = tvb(offset + 4, 4):le_uint()
    local item = tree:add(korvane, tvb(offset, frame_size),
      string.format("Korvane frame, tag 0x%04x, param 0x%08x, %d body bytes", tag, param, length))
    item:add_le(f_length, tvb(offset, 2))
    item:add_le(f_tag, tvb(offset + 2, 2))
    item:add_le(f_param, tvb(offset + 4, 4))
    -- An empty body is still shown (as an empty field), so the fields of
    -- several frames in one packet line up frame by frame.
    item:add(f_body, tvb(offset + HEADER_SIZE, length))
    add_info(pinfo, string.format("tag=0x%04x param=0x%08x len=%d", tag, param, length))
    offset = offset + frame_size
  end
  return total
end

-- The table takes a protocol only once its dissector exists.
register_port(DEFAULT_PORT)
