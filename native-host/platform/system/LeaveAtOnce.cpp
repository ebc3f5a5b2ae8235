// SPDX-License-Identifier: MIT
#include "LeaveAtOnce.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vexlo {

// An atomic exchange picks the one thread that runs `leave`; stdio is flushed by hand before
// `_Exit`.
void leaveAtOnce(const std::function<void()> &leave)
{
    static std::atomic<bool> leaving{false};
    if (!leaving.exchange(true) && leave)
        leave();
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace vexlo
