// SPDX-License-Identifier: MIT
#pragma once

#include "platform/CompositorAdapter.h"
#include "platform/KeyboardHook.h"

#include <QStringList>

#include <vector>

namespace vexlo {

extern const CompositorAdapter hyprlandAdapter;

// The combinations among `combinations` that the user's configuration binds,
// read from the binds Hyprland reports (from the plain list where 0.56.0
// writes the JSON one broken, or where it leaves out a Lua binding's key),
// each said in a sentence for the setup window.
QStringList hyprlandShortcutsTaken(const std::vector<KeyCombination> &combinations);

} // namespace vexlo
