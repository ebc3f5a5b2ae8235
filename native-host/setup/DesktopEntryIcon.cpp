// SPDX-License-Identifier: MIT
#include "DesktopEntryIcon.h"

#include "platform/qt/ImageDecoder.h"
#include "platform/system/SmallFiles.h"

#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>

namespace vexlo {

namespace {

// Desktop entries are a few kilobytes; a larger file is not one.
constexpr qint64 maxEntryBytes = 256 * 1024;
// Application icons, SVG included, stay well below this, and so do their
// pictures once decoded; the window draws them at a few dozen pixels.
constexpr qint64 maxIconFileBytes = 2 * 1024 * 1024;
constexpr int maxIconSide = 4096;

// An icon file named by its path: read whole only when it is a regular file
// of an icon's size, then decoded at the size drawn.
QPixmap iconFromFile(const QString &path, int size)
{
    const SmallFile file = readSmallFile(path, maxIconFileBytes, FollowLinks::Yes);
    if (file.status != SmallFile::Status::Read)
        return {};
    QBuffer buffer;
    buffer.setData(file.bytes);
    buffer.open(QIODevice::ReadOnly);
    // The content names the format where it can (an icon's name may lie);
    // the name only where it cannot, as for SVG. Only that handler reads it.
    const QByteArray sniffed = imageFormatFromContent(file.bytes);
    QImageReader reader(&buffer, sniffed.isEmpty() ? QFileInfo(path).suffix().toLatin1().toLower() : sniffed);
    reader.setAutoDetectImageFormat(false);
    const QSize full = reader.size();
    if (!full.isValid() || full.width() > maxIconSide || full.height() > maxIconSide)
        return {};
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    reader.setScaledSize(full.scaled(qRound(size * ratio), qRound(size * ratio), Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(image);
}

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
    QPixmap pixmap;
    if (QFileInfo(name).isAbsolute()) {
        pixmap = iconFromFile(name, size);
    } else if (!name.contains(QLatin1Char('/'))) {
        const QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull())
            pixmap = icon.pixmap(size, size);
    }
    if (pixmap.isNull())
        return {};
    if (pixmap.deviceIndependentSize() != QSizeF(size, size))
        pixmap = pixmap.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return pixmap;
}

} // namespace vexlo
