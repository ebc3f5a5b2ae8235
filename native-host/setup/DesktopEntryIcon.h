// SPDX-License-Identifier: MIT
#pragma once

#include <QPixmap>
#include <QString>

namespace vexlo {

// The Icon key of a desktop entry's main group: a theme icon name or an
// absolute path. Empty when the file is unreadable or has none.
QString desktopEntryIconName(const QString &desktopFile);

// The entry's icon at `size` logical pixels, through the icon theme; a null
// pixmap when the entry names none or the icon cannot be drawn.
QPixmap desktopEntryIcon(const QString &desktopFile, int size);

} // namespace vexlo
