// Small pieces shared by the client's fault and long-run tests.
#pragma once

#include "util/platform.h"

#include <string>

#include "korvane.h"
#include "net/net_socket.h"

// A packet made by `client` holding the frame (tag, param, body).
IPacket* FilledPacket(IKorvane* client, unsigned short tag, unsigned int param, const std::string& body);
// The packet's whole frame, header included.
std::string FrameOf(IPacket* packet);
// Sends each piece written on `s` at once instead of holding it back to join
// the next one.
void SetNoDelay(CNetSocket& s);
// True when the peer of `s` has ended the connection (closed or reset) and
// nothing unread is left before the end: a read would not wait.
bool PeerEnded(CNetSocket& s);
