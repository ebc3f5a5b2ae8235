// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

namespace vexlo {

// When its connection to the Wayland compositor breaks, Qt says so in a
// warning and ends the process at once with _exit(): nothing of ours runs,
// and the leadership locks stay taken until the others notice. Once
// installed, that warning runs `leave` (give the locks back) and ends the
// process with status 1, as a lost X display does. On the main thread at
// once; a thread of Qt's that notices first waits while the main thread
// leaves. Does nothing when Qt does not run on Wayland. Main thread, after
// the QGuiApplication exists.
void leaveAtOnceWhenTheCompositorIsLost(std::function<void()> leave);

// For Qt's message handler: leaves as above when `message` is Qt's word that
// the connection broke.
void leaveIfTheCompositorIsLost(const QString &message);

} // namespace vexlo
