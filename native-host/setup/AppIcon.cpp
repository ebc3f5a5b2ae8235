// SPDX-License-Identifier: MIT
#include "AppIcon.h"

#include <QLinearGradient>
#include <QPainter>

namespace vexlo {

// Draws the application icon in code and bundles four sizes of it into one QIcon. appIconImage
// maps a 64-unit grid onto the requested pixels, so at size 32 each coordinate is halved, and
// paints the background before the cards that lie on it. appIcon calls it for each size.
QImage appIconImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The drawing is on a 64-unit grid, like the SVG's view box.
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);

    QLinearGradient background(0, 2, 0, 62);
    background.setColorAt(0, QColor(0x4F, 0x7C, 0xFF));
    background.setColorAt(1, QColor(0x2A, 0x4B, 0xD8));
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);

    const QColor faded(255, 255, 255, 140);
    painter.setBrush(faded);
    painter.drawRoundedRect(QRectF(8, 22, 14, 20), 3, 3);
    painter.drawRoundedRect(QRectF(42, 22, 14, 20), 3, 3);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(24, 18, 16, 28), 3.5, 3.5);
    painter.drawRoundedRect(QRectF(28, 50, 8, 3), 1.5, 1.5);
    return image;
}

QIcon appIcon()
{
    // Built on the first call and shared by later ones. QPixmap needs a running QGuiApplication,
    // so that first call must not come before it exists.
    static const QIcon icon = [] {
        QIcon result;
        for (int size : {16, 32, 64, 128})
            result.addPixmap(QPixmap::fromImage(appIconImage(size)));
        return result;
    }();
    return icon;
}

} // namespace vexlo
