// SPDX-License-Identifier: MIT
#pragma once

#include "platform/KeyboardHook.h"

#include <QStringList>

namespace vexlo::test {

// A hook's handler that takes every event and writes it into `events` as
// "key CODE FLAGS" or "flags FLAGS" (flags in hex).
inline KeyboardHook::Handler recordKeys(QStringList &events)
{
    return [&events](const KeyboardEvent &event) {
        events << (event.kind == KeyboardEvent::Kind::KeyDown
                       ? QStringLiteral("key %1 %2").arg(*event.keyCode).arg(event.flags, 0, 16)
                       : QStringLiteral("flags %1").arg(event.flags, 0, 16));
        return KeyVerdict{true, {}};
    };
}

} // namespace vexlo::test
