// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>

#include <optional>

namespace vexlo {

// The size a caller draws an image at: the decoder hands back no more pixels
// than that, so a huge image from outside costs a small one once decoded.
struct ImageBox {
    QSize size;  // invalid: the image as it is
    // KeepAspectRatio: scaled down to fit inside the box. KeepAspectRatioByExpanding:
    // scaled down to cover it, then cut to it around the middle.
    Qt::AspectRatioMode mode = Qt::KeepAspectRatio;
    // An image wider or taller than this many times the box is refused
    // before any pixel is decoded; 0: only the decoder's own limits apply.
    int maxSourceFactor = 0;
};

// The format image bytes are in, by their first bytes: "png", "jpeg",
// "gif", "webp", "bmp", "ico" or "xpm"; empty for anything else. A reader
// told the format uses that one handler; one left to find it from the
// content loads every image plugin installed to ask each.
QByteArray imageFormatFromContent(QByteArrayView bytes);

// Turns image bytes from the outside world into pixels. Thread-safe.
class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    // Nothing when the bytes are not an image of an accepted format, or the
    // image is too large.
    virtual std::optional<QImage> decode(const QByteArray &bytes, const ImageBox &box) const = 0;
    std::optional<QImage> decode(const QByteArray &bytes) const { return decode(bytes, ImageBox{}); }
};

// QImageReader limited to the formats a web page serves. Tab thumbnails come
// from arbitrary pages, so the header's dimensions are checked before any
// pixel is decoded, and the decoder itself runs under an allocation limit.
class QtImageDecoder final : public ImageDecoder {
public:
    struct Limits {
        int maxSide = 8192;
        qint64 maxPixels = 16 * 1024 * 1024;
        int allocationLimitMb = 128;
    };
    // Qt keeps the allocation limit process-wide: it is set here, once, and
    // not by each decode, which may run on any thread.
    QtImageDecoder() : QtImageDecoder(Limits{}) {}
    explicit QtImageDecoder(Limits limits);
    using ImageDecoder::decode;
    std::optional<QImage> decode(const QByteArray &bytes, const ImageBox &box) const override;

private:
    Limits m_limits;
};

} // namespace vexlo
