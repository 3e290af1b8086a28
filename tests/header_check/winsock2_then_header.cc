// Winsock 2 first, as Winsock's own documentation asks, then korvane.h.
#include <winsock2.h>

#include "korvane.h"

extern const SOCKET kNoSocket = INVALID_SOCKET;
extern const unsigned kAddressSize = sizeof(sockaddr_in);
extern IKorvane* (*const kCreate)() = &CreateKorvane;  // extern: used, as far as any compiler can tell
