// SPDX-License-Identifier: MIT
#pragma once

#include "Clipboard.h"

namespace vexlo {

// QClipboard's CLIPBOARD selection. The process must keep running for other
// clients to read it: X11 hands the text out on request, from our connection.
class QtClipboard final : public Clipboard {
public:
    void replaceText(const QString &text) override;
};

} // namespace vexlo
