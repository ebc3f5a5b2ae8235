// SPDX-License-Identifier: MIT
#pragma once

#include "platform/KeyboardHook.h"

#include <QList>
#include <QString>

#include <optional>

namespace vexlo::kde {

// How Vexlo's shortcuts look to KGlobalAccel, KDE's global shortcut
// service: Qt key codes with Qt's modifier bits (Ctrl+Tab is
// Qt::CTRL | Qt::Key_Tab), and one action per combination in a component of
// our own, named after the combination so that its key press tells which one
// it was.
inline const QString component = QStringLiteral("vexlo");
inline const QString componentName = QStringLiteral("Vexlo");

// The Qt key code of a combination on the US layout; nothing for a key
// outside the key table.
std::optional<int> qtKey(const KeyCombination &combination);
// "Ctrl+Tab", for the log and for System Settings.
QString keyText(int qtKey);
// "key 48 262144" and back.
QString actionName(const KeyCombination &combination);
std::optional<KeyCombination> combinationFromAction(const QString &action);

// A shortcut someone else holds in KGlobalAccel (KWin's own, another
// application's, or one the user set).
struct ShortcutOwner {
    QString component;
    QString componentName;
    QString action;
    QString actionName;
};
// The line for the log when a key of ours belongs to someone else already.
QString conflictText(int qtKey, const QList<ShortcutOwner> &owners);

} // namespace vexlo::kde
