// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace vexlo {

// Delivers SIGTERM and SIGINT into the main loop: the handler only writes a
// byte to a pipe, and the callback runs from the event loop, where it may
// write files and the log.
class TerminationSignals {
public:
    static void install(std::function<void(int signal)> callback);
};

} // namespace vexlo
