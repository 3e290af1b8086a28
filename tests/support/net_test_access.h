// What tests may reach inside the socket wrapper: its raw handle, for the
// system's own calls on it (select, setsockopt, an abortive close), which the
// tests make directly as the yardstick of the wrapper.
#pragma once

#include "util/platform.h"

#include "net/net_socket.h"

struct NetTestAccess {
  static SOCKET Handle(const CNetSocket& socket) { return socket.Handle(); }
  // Gives the handle up, leaving the wrapper without one: the caller closes it.
  static SOCKET Release(CNetSocket& socket) { return socket.Take(); }
};
