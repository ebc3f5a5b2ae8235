// SPDX-License-Identifier: MIT
#include "ImageDecoder.h"

#include <QBuffer>
#include <QImageReader>

namespace vexlo {

namespace {

// Decodes image bytes in stages, cheapest refusal first. The leading bytes name the format, and
// only those on the short list here go on, so "ico" and "xpm" are recognised but refused. The size
// from the header is then held against the limits and the caller's box before any pixel is read.
// What passes is decoded at a reduced size and, in covering mode, cut around the middle. Decoding
// only reads the stored limits; the allocation limit is handed to Qt in the constructor.
bool acceptedFormat(const QByteArray &format)
{
    return format == "png" || format == "jpeg" || format == "jpg" || format == "webp" || format == "gif"
        || format == "bmp";
}

// The size to decode at: the source scaled down (never up) to fit or cover
// the box, each side at least one pixel.
QSize decodedSize(const QSize &source, const ImageBox &box)
{
    if (!box.size.isValid() || box.size.isEmpty())
        return source;
    // A 1000x500 source and a 200x200 box give 200x100 when fitting and 400x200 when covering.
    const QSize scaled = source.scaled(box.size, box.mode);
    if (scaled.width() >= source.width() || scaled.height() >= source.height())
        return source;
    // Integer scaling can lose a side: 4000x10 fitted into 100x100 comes out as 100x0, and is
    // raised to 100x1.
    return scaled.expandedTo(QSize(1, 1));
}

} // namespace

QByteArray imageFormatFromContent(QByteArrayView bytes)
{
    const auto startsWith = [&](QByteArrayView head) { return bytes.startsWith(head); };
    if (startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArrayLiteral("png");
    if (startsWith("\xff\xd8\xff"))
        return QByteArrayLiteral("jpeg");
    if (startsWith("GIF87a") || startsWith("GIF89a"))
        return QByteArrayLiteral("gif");
    // RIFF is a container that other formats use too, so the tag at bytes 8 to 11 decides. The
    // length test must come first, as sliced() needs those bytes to exist.
    if (startsWith("RIFF") && bytes.size() >= 12 && bytes.sliced(8, 4) == "WEBP")
        return QByteArrayLiteral("webp");
    if (startsWith("BM"))
        return QByteArrayLiteral("bmp");
    // The length is given because a view made from the literal alone would end at the first zero
    // byte. That empty prefix would match everything.
    if (startsWith(QByteArrayView("\0\0\1\0", 4)))
        return QByteArrayLiteral("ico");
    if (startsWith("/* XPM */"))
        return QByteArrayLiteral("xpm");
    return {};
}

QtImageDecoder::QtImageDecoder(Limits limits)
    : m_limits(limits)
{
    QImageReader::setAllocationLimit(m_limits.allocationLimitMb);
}

std::optional<QImage> QtImageDecoder::decode(const QByteArray &bytes, const ImageBox &box) const
{
    if (bytes.isEmpty())
        return std::nullopt;
    QByteArray data = bytes; // QBuffer wants a non-const array; this only shares it
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The content decides the format, never a name: the data carries none
    // we trust. Only that format's handler reads it.
    const QByteArray format = imageFormatFromContent(bytes);
    if (!acceptedFormat(format))
        return std::nullopt;
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    // The product is taken in 64 bits so that it cannot overflow. With the default limits
    // 8192x2048 just passes, and 8192x2049 is refused.
    if (!size.isValid() || size.width() > m_limits.maxSide || size.height() > m_limits.maxSide
        || qint64(size.width()) * size.height() > m_limits.maxPixels)
        return std::nullopt;
    // With a 200x100 box and a factor of 4, a source 800 wide passes and one 801 wide is refused.
    if (box.maxSourceFactor > 0 && box.size.isValid()
        && (size.width() > qint64(box.size.width()) * box.maxSourceFactor
            || size.height() > qint64(box.size.height()) * box.maxSourceFactor))
        return std::nullopt;
    const QSize target = decodedSize(size, box);
    if (target != size)
        reader.setScaledSize(target);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    // Covering leaves an overhang on one side: 400x200 for a 200x200 box is cut from x = 100. A
    // side shorter than the box stays as it is.
    if (box.mode == Qt::KeepAspectRatioByExpanding && box.size.isValid()) {
        const QSize cut = image.size().boundedTo(box.size);
        if (cut != image.size())
            image = image.copy((image.width() - cut.width()) / 2, (image.height() - cut.height()) / 2, cut.width(),
                               cut.height());
    }
    return image;
}

} // namespace vexlo
