// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace vexlo {

// When the X server goes away, Qt and Xlib end the process through exit(),
// whose exit handlers (Qt's network clean-up waiting on its lookup threads
// among them) then run under threads that are still working, and can crash.
// Once installed, a lost display runs `leave` (give the locks back) and ends
// the process at once with status 1, whoever notices first: Xlib's I/O error
// handlers, or the main loop, which also sees a loss Qt itself would only
// notice at its next X event. Does nothing when Qt does not run on X.
// Main thread, after the QGuiApplication exists.
void leaveAtOnceWhenTheDisplayIsLost(std::function<void()> leave);

// Leaves as above when the display is lost. For Qt's message handler: Qt
// warns that the connection broke right before it calls exit(1). Acts on
// the main thread only.
void leaveIfTheDisplayIsLost();

} // namespace vexlo
