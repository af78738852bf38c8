// The development build's diagnostic listener on localhost:6060 (loopback only). It serves no
// pages of its own: every request is answered as not found.
// Thread safety: call from the main thread; the server runs on a background thread of its own.
#pragma once

#include <string_view>

#include "version.h"

namespace cmd {

// Starts the listener when `version` is exactly "dev" and returns whether it did; any other
// version never opens the port. A server that stops (for example, the port is taken) logs one
// line and its thread ends; the caller is not affected.
bool startDevListener(std::string_view version = velmorandi::kVersion);

}  // namespace cmd
