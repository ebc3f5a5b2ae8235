// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace vexlo {

// The desktop's clipboard for plain text. Main thread only: X11 selections
// are owned by the GUI thread's connection, so other threads post the write.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Drops whatever the clipboard held and offers `text` as plain text.
    virtual void replaceText(const QString &text) = 0;
};

} // namespace vexlo
