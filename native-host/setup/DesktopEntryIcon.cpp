// SPDX-License-Identifier: MIT
#include "DesktopEntryIcon.h"

#include "platform/SmallFiles.h"

#include <QFileInfo>
#include <QIcon>

namespace vexlo {

namespace {

// Desktop entries are a few kilobytes; a larger file is not one.
constexpr qint64 maxEntryBytes = 256 * 1024;

} // namespace

QString desktopEntryIconName(const QString &desktopFile)
{
    // Entries are often links into a package's folder; a FIFO or device
    // planted at the path must not block the window.
    const SmallFile file = readSmallFile(desktopFile, maxEntryBytes, FollowLinks::Yes);
    if (file.status != SmallFile::Status::Read)
        return {};
    const QList<QByteArray> lines = file.bytes.split('\n');
    bool inMainGroup = false;
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || !line.startsWith("Icon"))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0 || line.left(equals).trimmed() != "Icon")
            continue;
        return QString::fromUtf8(line.mid(equals + 1).trimmed());
    }
    return {};
}

QPixmap desktopEntryIcon(const QString &desktopFile, int size)
{
    const QString name = desktopEntryIconName(desktopFile);
    if (name.isEmpty())
        return {};
    QIcon icon;
    if (QFileInfo(name).isAbsolute()) {
        if (QFileInfo(name).isFile())
            icon = QIcon(name);
    } else if (!name.contains(QLatin1Char('/'))) {
        icon = QIcon::fromTheme(name);
    }
    if (icon.isNull())
        return {};
    QPixmap pixmap = icon.pixmap(size, size);
    if (pixmap.isNull())
        return {};
    if (pixmap.deviceIndependentSize() != QSizeF(size, size))
        pixmap = pixmap.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return pixmap;
}

} // namespace vexlo
