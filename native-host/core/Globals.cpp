// SPDX-License-Identifier: MIT
#include "Globals.h"

#include <unistd.h>

namespace vexlo {

// Holds process-wide state; the pid is read once, during static initialization.
pid_t myProcessId = ::getpid();
std::atomic<bool> isEventTapLeader{false};
std::atomic<bool> allowConfigUI{false};

} // namespace vexlo
