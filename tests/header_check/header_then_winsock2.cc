// korvane.h first, then Winsock 2: the header must not have brought in the
// old winsock.h through windows.h, whose declarations winsock2.h redefines.
#include "korvane.h"

#include <winsock2.h>

extern const SOCKET kNoSocket = INVALID_SOCKET;
extern const unsigned kAddressSize = sizeof(sockaddr_in);
extern IKorvane* (*const kCreate)() = &CreateKorvane;  // extern: used, as far as any compiler can tell
