// SPDX-License-Identifier: MIT
#include "DesktopWindows.h"

#include <QRect>
#include <QWidget>

namespace vexlo {

void DesktopWindows::showPanel(QWidget &panel, const std::optional<QRect> &geometry,
                               std::function<void()> placed) const
{
    // X places a window where it asks to be.
    if (geometry)
        panel.setGeometry(*geometry);
    panel.show();
    panel.raise();
    if (placed)
        placed();
}

void DesktopWindows::hidePanel(QWidget &panel) const
{
    panel.hide();
}

} // namespace vexlo
