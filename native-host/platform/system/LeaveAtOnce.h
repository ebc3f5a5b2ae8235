// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace vexlo {

// For a display or compositor connection that broke under us: runs `leave`
// (give the locks back) the first time any thread gets here, then ends the
// process with status 1 without exit handlers, which would run under
// threads that are still working.
[[noreturn]] void leaveAtOnce(const std::function<void()> &leave);

} // namespace vexlo
