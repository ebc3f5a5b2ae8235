// SPDX-License-Identifier: MIT
#pragma once

#include "platform/KeyboardHook.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vexlo::sway {

// How Vexlo's shortcuts look to sway. They are bound by key code (the same
// physical keys the X11 hook grabs, whatever the layout) to a command that
// does nothing but names the combination, so that the binding event tells
// which one ran: "bindcode Control+23 nop vexlo 48 262144".

// "Control+Shift+23"; nothing for a key outside the key table.
std::optional<QString> bindingKey(const KeyCombination &combination);
std::optional<QString> bindCommand(const KeyCombination &combination);
std::optional<QString> unbindCommand(const QString &bindingKey);
// The combination a binding event's command names, if it is one of ours.
std::optional<KeyCombination> combinationFromCommand(const QString &command);
// Whether a text read back from a file is a binding key we could have made.
bool isBindingKey(const QString &text);
// The combination a binding key stands for: bindingKey() read back.
std::optional<KeyCombination> combinationOfBindingKey(const QString &key);

} // namespace vexlo::sway
