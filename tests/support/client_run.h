// Small pieces shared by the client's fault and long-run tests.
#pragma once

#include "util/platform.h"

#include <string>

#include "korvane.h"
#include "support/loopback.h"

// A packet made by `client` holding the frame (tag, param, body).
IPacket* FilledPacket(IKorvane* client, unsigned short tag, unsigned int param, const std::string& body);
// The packet's whole frame, header included.
std::string FrameOf(IPacket* packet);
