// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace vexlo {

// The rule that at most one directly launched instance runs: the first one
// owns a well-known session-bus name, later ones ask it to come forward.
class SetupInstanceBus {
public:
    virtual ~SetupInstanceBus() = default;
    // Takes the name for this process; false when another process owns it.
    // onActivate runs on the main thread whenever a later launch asks.
    virtual bool claim(std::function<void()> onActivate) = 0;
    // Asks the name's owner to come to the front.
    virtual void activateOwner() = 0;
};

} // namespace vexlo
