// SPDX-License-Identifier: MIT
#include "TabInfo.h"

#include "platform/qt/ImageDecoder.h"

#include <mutex>

namespace vexlo {

// Keeps a thumbnail's encoded bytes and decodes them on demand, in one record that all copies
// share and whose mutex guards the decoding state. Releasing the pixels sends the record back to
// its undecoded state, and a thumbnail without a record has no image. Titles are cut here too,
// independently of that.
struct Thumbnail::Lazy {
    std::mutex mutex;
    QByteArray encoded;  // empty once known to decode to nothing, or for fromImage()
    std::shared_ptr<const ImageDecoder> decoder;
    std::shared_ptr<const void> storage; // under `encoded`, when it is not its own
    bool decoded = false;
    std::optional<QImage> image;
};

Thumbnail::Thumbnail(QByteArray encoded, std::shared_ptr<const ImageDecoder> decoder,
                     std::shared_ptr<const void> storage)
    : m_lazy(std::make_shared<Lazy>())
{
    m_lazy->encoded = std::move(encoded);
    m_lazy->decoder = std::move(decoder);
    m_lazy->storage = std::move(storage);
}

Thumbnail Thumbnail::fromImage(QImage image)
{
    Thumbnail t;
    // Without a record hasData() is false, so a null image reads as none at all.
    if (image.isNull())
        return t;
    t.m_lazy = std::make_shared<Lazy>();
    t.m_lazy->image = std::move(image);
    t.m_lazy->decoded = true;
    return t;
}

std::optional<QImage> Thumbnail::image() const
{
    if (!m_lazy)
        return std::nullopt;
    Lazy &lazy = *m_lazy;
    // Held through the decoding, so a second thread waits for the result instead of decoding
    // again.
    const std::lock_guard lock(lazy.mutex);
    if (!lazy.decoded) {
        if (lazy.decoder)
            lazy.image = lazy.decoder->decode(lazy.encoded,
                                              ImageBox{sentSize, Qt::KeepAspectRatioByExpanding, maxSourceFactor});
        if (!lazy.image)
            lazy.encoded = QByteArray();
        // Set after a failure too, so bad bytes are tried once.
        lazy.decoded = true;
    }
    return lazy.image;
}

bool Thumbnail::isDecoded() const
{
    if (!m_lazy)
        return false;
    const std::lock_guard lock(m_lazy->mutex);
    return m_lazy->decoded;
}

void Thumbnail::releaseImage() const
{
    if (!m_lazy)
        return;
    const std::lock_guard lock(m_lazy->mutex);
    // Without bytes the pixels could not be made again.
    if (m_lazy->encoded.isEmpty())
        return;
    m_lazy->image.reset();
    m_lazy->decoded = false;
}

QString TabInfo::cutTitle(QString title)
{
    if (title.size() <= maxTitleLength)
        return title;
    // A pair split at the limit is dropped whole, leaving 255 units.
    qsizetype length = maxTitleLength;
    // Never half a surrogate pair.
    if (title.at(length - 1).isHighSurrogate())
        --length;
    title.truncate(length);
    // Truncating alone may keep the long title's memory allocated.
    title.squeeze();
    return title;
}

} // namespace vexlo
