// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Clipboard.h"

namespace vexlo {

// QClipboard's CLIPBOARD selection. The process must keep running for other
// clients to read it: X11 hands the text out on request, from our connection.
class QtClipboard final : public Clipboard {
public:
    void replaceText(const QString &text) override;
    // The X11 clipboard-manager protocol: a ConvertSelection of
    // CLIPBOARD_MANAGER to SAVE_TARGETS, answered once the manager has
    // copied our data. Qt does this only when its clipboard object is
    // destroyed, which a process leaving through _Exit never reaches.
    void handOver(std::chrono::milliseconds budget) override;
};

} // namespace vexlo
