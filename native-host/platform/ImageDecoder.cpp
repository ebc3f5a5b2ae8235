// SPDX-License-Identifier: MIT
#include "ImageDecoder.h"

#include <QBuffer>
#include <QImageReader>

namespace vexlo {

namespace {
bool acceptedFormat(const QByteArray &format)
{
    return format == "png" || format == "jpeg" || format == "jpg" || format == "webp" || format == "gif"
        || format == "bmp";
}
} // namespace

QtImageDecoder::QtImageDecoder(Limits limits)
    : m_limits(limits)
{
    QImageReader::setAllocationLimit(m_limits.allocationLimitMb);
}

std::optional<QImage> QtImageDecoder::decode(const QByteArray &bytes) const
{
    if (bytes.isEmpty())
        return std::nullopt;
    QByteArray data = bytes; // QBuffer wants a non-const array; this only shares it
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The content decides the format, never a name: the data carries none we trust.
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!acceptedFormat(reader.format()))
        return std::nullopt;
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > m_limits.maxSide || size.height() > m_limits.maxSide
        || qint64(size.width()) * size.height() > m_limits.maxPixels)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return image;
}

} // namespace vexlo
