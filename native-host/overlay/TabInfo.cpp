// SPDX-License-Identifier: MIT
#include "TabInfo.h"

#include "platform/ImageDecoder.h"

#include <mutex>

namespace vexlo {

struct Thumbnail::Lazy {
    QByteArray encoded;
    std::shared_ptr<const ImageDecoder> decoder;
    std::once_flag once;
    std::atomic<bool> decoded{false};
    std::optional<QImage> image;
};

Thumbnail::Thumbnail(QByteArray encoded, std::shared_ptr<const ImageDecoder> decoder)
    : m_lazy(std::make_shared<Lazy>())
{
    m_lazy->encoded = std::move(encoded);
    m_lazy->decoder = std::move(decoder);
}

Thumbnail Thumbnail::fromImage(QImage image)
{
    Thumbnail t;
    if (image.isNull())
        return t;
    t.m_lazy = std::make_shared<Lazy>();
    std::call_once(t.m_lazy->once, [&] {
        t.m_lazy->image = std::move(image);
        t.m_lazy->decoded = true;
    });
    return t;
}

std::optional<QImage> Thumbnail::image() const
{
    if (!m_lazy)
        return std::nullopt;
    Lazy &lazy = *m_lazy;
    std::call_once(lazy.once, [&lazy] {
        if (lazy.decoder)
            lazy.image = lazy.decoder->decode(lazy.encoded);
        lazy.encoded = QByteArray();
        lazy.decoded = true;
    });
    return lazy.image;
}

bool Thumbnail::isDecoded() const
{
    return m_lazy && m_lazy->decoded.load();
}

} // namespace vexlo
