// SPDX-License-Identifier: MIT
#pragma once

#include "platform/DesktopWindows.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vexlo::sway {

// One application window (a view) of sway's layout tree.
struct Window {
    qint64 id = 0;
    pid_t pid = 0;
    QString appId;  // Wayland app_id, or the X class of an XWayland window
    QString title;
    WindowFrame frame; // layout coordinates: top left of the desktop, y down
    bool focused = false;
};

// The tree as get_tree gives it, reduced to its windows.
struct Tree {
    // In focus order: the focused window first, then the others from the
    // most recently focused on (sway keeps a focus stack in every node).
    std::vector<Window> windows;

    const Window *find(qint64 id) const;
};

std::optional<Tree> parseTree(const QByteArray &json);

// A "window" event: what changed ("focus", "new", "close", "title", ...)
// and the window it concerns.
struct WindowChange {
    QString change;
    Window window;
};
std::optional<WindowChange> parseWindowEvent(const QByteArray &json);

// The command of a "binding" event that ran one of the bindings.
std::optional<QString> parseBindingCommand(const QByteArray &json);

// A run_command reply: one result per command. Nothing when all succeeded,
// else the first error.
std::optional<QString> commandError(const QByteArray &reply);

} // namespace vexlo::sway
