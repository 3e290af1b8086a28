// A run of kvclient on a connection: the single frames and their answers,
// or a script; then a bulk transfer and an idle stretch, as the options ask.
#pragma once

#include "options.h"

namespace kvclient {

// Connects, runs what `options` asks for, stops and releases the client.
// Returns the exit status (status.h).
int Run(const Options& options);

}  // namespace kvclient
