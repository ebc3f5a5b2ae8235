// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace vexlo {

class ImageDecoder;

// A tab's thumbnail. The encoded bytes are kept and decoded the first time a
// card asks for the image: a switch carries up to a hundred thumbnails of
// which only the few cards on screen are ever drawn. The pixels are only a
// cache of the bytes: releaseImage() drops them when nothing shows them any
// more, and the next image() decodes again. Undecodable bytes read as no
// image, exactly as if decoding had happened up front, and are not kept.
// Copies share one decoding; image() and releaseImage() may be called from
// any thread.
//
// The extension sends its thumbnails at `sentSize`, twice a card's size: an
// image is decoded no larger than what covers that size (cut to it), and one
// more than four times as wide or tall is not from the extension and is
// refused before any pixel is read.
class Thumbnail {
public:
    static constexpr QSize sentSize{440, 292};
    static constexpr int maxSourceFactor = 4;

    Thumbnail() = default;
    // `encoded` may lie in memory that `storage` keeps alive (the bytes of
    // all thumbnails of one list in one block).
    Thumbnail(QByteArray encoded, std::shared_ptr<const ImageDecoder> decoder, std::shared_ptr<const void> storage = {});
    static Thumbnail fromImage(QImage image);

    // False when there is certainly no image; true only says "maybe".
    bool hasData() const { return m_lazy != nullptr; }
    // Whether both are copies of one thumbnail (or both have none).
    bool sharesData(const Thumbnail &other) const { return m_lazy == other.m_lazy; }
    std::optional<QImage> image() const;
    // Whether image() has run since the bytes were last decoded or released;
    // lets tests and benchmarks see what was paid for.
    bool isDecoded() const;
    // Drops the decoded pixels of every copy, keeping the bytes to decode
    // again. A thumbnail made from an image keeps it: it has nothing else.
    void releaseImage() const;

private:
    struct Lazy;
    std::shared_ptr<Lazy> m_lazy;
};

// One browser tab as the extension reports it. Cards are identified by their
// position in the list, not by `id`.
struct TabInfo {
    // A card shows a few dozen characters of a title; the rest is cut on
    // arrival, so no page can hand the text layout a megabyte to measure.
    static constexpr qsizetype maxTitleLength = 256;
    static QString cutTitle(QString title);

    qint64 id = 0;
    QString title;
    QString favIconUrl;
    Thumbnail thumbnail;
    QString url;
};

} // namespace vexlo
