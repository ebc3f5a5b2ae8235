// SPDX-License-Identifier: MIT
#pragma once

#include "platform/CompositorAdapter.h"
#include "platform/KeyboardHook.h"

#include <QStringList>

#include <vector>

namespace vexlo {

extern const CompositorAdapter hyprlandAdapter;

// The combinations among `combinations` that the user's configuration binds,
// read from the binds Hyprland reports (where 0.56.0 writes its JSON list
// broken, from the plain one), each said in a sentence for the setup window.
QStringList hyprlandShortcutsTaken(const std::vector<KeyCombination> &combinations);

} // namespace vexlo
