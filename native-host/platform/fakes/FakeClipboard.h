// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Clipboard.h"

#include <QStringList>

namespace vexlo {

// Records every text put on the clipboard, in order.
class FakeClipboard final : public Clipboard {
public:
    void replaceText(const QString &text) override { writes << text; }
    QString text() const { return writes.isEmpty() ? QString() : writes.last(); }

    QStringList writes;
};

} // namespace vexlo
