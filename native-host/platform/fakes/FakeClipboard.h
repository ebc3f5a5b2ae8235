// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Clipboard.h"

#include <QStringList>

#include <vector>

namespace vexlo {

// Records every text put on the clipboard, in order.
class FakeClipboard final : public Clipboard {
public:
    void replaceText(const QString &text) override { writes << text; }
    void handOver(std::chrono::milliseconds budget) override { handOvers.push_back(budget); }
    QString text() const { return writes.isEmpty() ? QString() : writes.last(); }

    QStringList writes;
    std::vector<std::chrono::milliseconds> handOvers;
};

} // namespace vexlo
