// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace vexlo {

// Turns image bytes from the outside world into pixels. Thread-safe.
class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    // Nothing when the bytes are not an image of an accepted format, or the
    // image is too large.
    virtual std::optional<QImage> decode(const QByteArray &bytes) const = 0;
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
    std::optional<QImage> decode(const QByteArray &bytes) const override;

private:
    Limits m_limits;
};

} // namespace vexlo
