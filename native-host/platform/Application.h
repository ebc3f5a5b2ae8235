// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace vexlo {

enum class ActivationPolicy {
    Regular,   // a normal application with its setup window
    Accessory, // only frameless panels that never take focus
};

// The application object: its run loop and its end.
class Application {
public:
    virtual ~Application() = default;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    virtual ActivationPolicy activationPolicy() const = 0;
    // Runs the loop until terminate(); returns the exit status.
    virtual int run() = 0;
    // Asks the loop to end; the termination hook runs first. Callable from the
    // main thread; other threads post it through the scheduler.
    virtual void terminate() = 0;
    virtual void setTerminationHook(std::function<void()> hook) = 0;
};

} // namespace vexlo
