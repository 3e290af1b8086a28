// The one place that includes the Windows headers. Every source of the library
// includes this first: Winsock 2 must come before windows.h, and the macros
// below must be set before either.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // Windows Vista: GetThreadId, SRWLOCK, condition variables, CancelIoEx
#endif

// In this order, which formatting must keep.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
