// SPDX-License-Identifier: MIT
#pragma once

#include "HyprlandIpc.h"
#include "HyprlandReplies.h"
#include "platform/KeyboardHook.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace vexlo::hypr {

// The oldest release whose requests we speak, and the newest we have seen.
inline constexpr Version oldestSupported{0, 51, 0};
inline constexpr Version newestKnown{0, 56, 2};

// What our requests depend on: 0.53 rewrote the window rules, and from 0.55
// on a configuration in Lua (hyprland.lua) takes no "keyword" requests, and
// "dispatch" runs Lua.
struct Flavour {
    Version version;
    bool lua = false;
    bool oldRules() const { return version < Version{0, 53, 0}; }
};

// Which Hyprland answers, and how to speak to it; or why not at all (no
// answer, a release older than we support), said for a person.
struct Probe {
    std::optional<Flavour> flavour;
    QString problem;
};
Probe probe(const Sockets &sockets, std::chrono::milliseconds timeout);

// Our shortcuts are bound by key code (the physical keys, whatever the
// layout) to the "event" dispatcher, whose text comes back on the event
// socket as "custom>>vexlo 48 262144": the combination that fired. The same
// text is the binding's description, so that our bindings are told from the
// user's in the list Hyprland reports.

// "CTRL SHIFT,code:23": how a binding is named for removing it and in the
// record of what a leader bound. Nothing for a key outside the key table.
std::optional<QString> bindingKey(const KeyCombination &combination);
// Whether text read back from a file is a binding key we could have made.
bool isBindingKey(const QString &text);
std::optional<QString> bindRequest(const Flavour &flavour, const KeyCombination &combination);
std::optional<QString> unbindRequest(const Flavour &flavour, const QString &bindingKey);
// The combination an event's text (or one of our bindings' description)
// names, if it is ours.
std::optional<KeyCombination> combinationFromText(const QString &text);
// The combination one of our own bindings stands for; nothing for the user's.
std::optional<KeyCombination> ourBinding(const Bind &bind);
// Whether a binding is on the keys a binding key names, by key code (as
// Hyprland removes them).
bool onKeys(const Bind &bind, const QString &bindingKey);

// Those among `wanted` that the user's configuration binds (by key code or
// by the key's name on the US layout, the lock and NumLock modifiers aside):
// Vexlo leaves them to it. A binding in another submap counts where it is on
// the same key code: removing ours would remove it too, in every submap.
std::vector<KeyCombination> usersBindings(const std::vector<Bind> &binds, const std::vector<KeyCombination> &wanted);
// The binding keys of our own bindings among `binds`, once for each time
// Hyprland holds one: a key twice is a duplicate that fires twice.
QStringList ourKeys(const std::vector<Bind> &binds);
// The shortcut as a person reads it: "Ctrl+Tab".
QString describe(const KeyCombination &combination);

// What makes our windows float without border, shadow or animation, and
// keeps the switcher and the toast from taking the focus; the key window of
// a switch needs it. Hyprland keeps them until its configuration reloads
// (a Lua configuration that fails to load keeps them too). They are the
// rules of process `owner`, named after it where the release names rules.
QStringList windowRules(const Flavour &flavour, pid_t owner);
// Takes back what windowRules() set for `owner`: each request on its own, as
// the watchdog sends them.
QStringList removeWindowRules(const Flavour &flavour, pid_t owner);
// Moves and sizes the window at `address` to `geometry` (layout coordinates).
QStringList placeWindow(const Flavour &flavour, quint64 address, const QRect &geometry);

} // namespace vexlo::hypr
