// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <chrono>

namespace vexlo {

// The desktop's clipboard for plain text. Main thread only: X11 selections
// are owned by the GUI thread's connection, so other threads post the write.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Drops whatever the clipboard held and offers `text` as plain text.
    virtual void replaceText(const QString &text) = 0;
    // Just before the process ends: gives what we offer to the desktop's
    // clipboard manager, if one runs, so that a paste after we are gone still
    // finds it. Waits at most `budget` for the manager to take it.
    virtual void handOver(std::chrono::milliseconds budget) = 0;
};

} // namespace vexlo
