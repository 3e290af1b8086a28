// The process-wide logger slot. SetLog stores a host's logger here; nothing in
// the client core writes to it. A plain pointer with no lock and no ownership:
// replacing it neither deletes nor releases the logger it held.
#pragma once

#include "util/platform.h"

#include "korvane.h"

extern ILog* g_pLog;
