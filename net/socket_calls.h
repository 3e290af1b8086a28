// The Winsock calls whose behaviour a test cannot otherwise produce on
// loopback: a send that takes a few bytes at a time or fails part-way, a
// socket creation that fails with a chosen error, a close that holds its
// caller inside closesocket while another thread closes the same wrapper (the
// window two racing closes share is otherwise too short to reach), a read
// that fails at once or is held before it is posted, a wait for a pending
// read or write that fails or that a test must see entered, a connect that a
// test must see never made, and the cancel and shutdown of a stopped write.
// Production code calls through this table, whose entries are the system's
// own functions; a test replaces an entry for a while with a CScopedOverride
// (tests/support/scoped_override.h). Not part of the public interface.
#pragma once

#include "util/platform.h"

struct SocketCalls {
  int(WSAAPI* send)(SOCKET, const char*, int, int);
  int(WSAAPI* wsaSend)(SOCKET, LPWSABUF, DWORD, LPDWORD, DWORD, LPWSAOVERLAPPED, LPWSAOVERLAPPED_COMPLETION_ROUTINE);
  int(WSAAPI* wsaRecv)(SOCKET, LPWSABUF, DWORD, LPDWORD, LPDWORD, LPWSAOVERLAPPED, LPWSAOVERLAPPED_COMPLETION_ROUTINE);
  BOOL(WSAAPI* wsaGetOverlappedResult)(SOCKET, LPWSAOVERLAPPED, LPDWORD, BOOL, LPDWORD);
  DWORD(WSAAPI* wsaWaitForMultipleEvents)(DWORD, const WSAEVENT*, BOOL, DWORD, BOOL);
  BOOL(WINAPI* cancelIoEx)(HANDLE, LPOVERLAPPED);
  SOCKET(WSAAPI* wsaSocketA)(int, int, int, LPWSAPROTOCOL_INFOA, GROUP, DWORD);
  int(WSAAPI* connect)(SOCKET, const sockaddr*, int);
  int(WSAAPI* shutdown)(SOCKET, int);
  int(WSAAPI* closeSocket)(SOCKET);
};

extern SocketCalls g_socketCalls;
