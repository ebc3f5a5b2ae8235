// SPDX-License-Identifier: MIT
#pragma once

#include <QCoreApplication>

#include <chrono>

namespace vexlo::test {

// Runs the Qt event loop until `done` holds; false when the limit passed first.
template<typename Condition>
bool processEventsUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace vexlo::test
