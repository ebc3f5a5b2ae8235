// SPDX-License-Identifier: MIT
#pragma once

#include "Clipboard.h"
#include "DesktopSession.h"
#include "DesktopWindows.h"
#include "KeyboardHook.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vexlo {

class ProcessProbe;
class ProcessTree;
class Scheduler;

// Everything that depends on the display server or compositor, chosen once
// for the session: the keyboard hook with the front application, the other
// applications' windows with the placing of our panels, and the clipboard.
// The rest of the program talks to these interfaces only.
struct CompositorServices {
    std::unique_ptr<KeyboardHook> keyboardHook;
    std::unique_ptr<DesktopWindows> desktopWindows;
    std::unique_ptr<Clipboard> clipboard;
    // Why the shortcuts cannot work although the session has an adapter (a
    // part of it is missing); nothing when they can. Asked when needed.
    std::function<std::optional<QString>()> missing;
    // Where the answer of `missing` may change while we run (a part that
    // comes and goes): calls the function it is given each time. Null: it
    // does not change.
    std::function<void(std::function<void()>)> watchMissing;
    // The combinations among these that the desktop keeps for someone else
    // (the user's own configuration, another global shortcut), each said in
    // a sentence for the setup window; asked when it shows them.
    std::function<QStringList(const std::vector<KeyCombination> &)> takenShortcuts;
};

struct CompositorEnvironment {
    const DesktopSession &session;
    const ProcessTree &processes;
    const ProcessProbe &probe;        // which processes are ours
    Scheduler &scheduler;
    QString runtimeFolder;            // $XDG_RUNTIME_DIR, or home when it is unset or unwritable
    std::function<void(const QString &)> log;
};

// Call once the QGuiApplication runs (the X11 services use its connection).
CompositorServices createCompositorServices(const CompositorEnvironment &environment);

} // namespace vexlo
