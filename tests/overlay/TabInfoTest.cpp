// SPDX-License-Identifier: MIT
#include "overlay/TabInfo.h"
#include "platform/qt/ImageDecoder.h"
#include "support/Images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace vexlo;

namespace {

class CountingDecoder final : public ImageDecoder {
public:
    using ImageDecoder::decode;
    std::optional<QImage> decode(const QByteArray &bytes, const ImageBox &box) const override
    {
        ++calls;
        return m_real.decode(bytes, box);
    }
    mutable std::atomic<int> calls{0};

private:
    QtImageDecoder m_real;
};

// Releasing drops the pixels of every copy; what can be decoded again is,
// on the next ask, and what cannot be is neither dropped nor retried.
TEST(Thumbnail, ReleasedImageIsDecodedAgainOnTheNextAsk)
{
    const QColor red(200, 30, 30);
    struct Row {
        const char *name;
        std::function<Thumbnail(std::shared_ptr<const ImageDecoder>)> make;
        bool hasImage;
        bool decodedAfterRelease;
        int decodesAtEnd;
    };
    const Row rows[] = {
        {"EncodedBytes", [&](auto d) { return Thumbnail(test::solidPng(red, {4, 3}), d); }, true, false, 2},
        {"FromImage",
         [&](auto) {
             QImage image(4, 3, QImage::Format_RGB32);
             image.fill(red);
             return Thumbnail::fromImage(image);
         },
         true, true, 0},
        {"Undecodable", [](auto d) { return Thumbnail(QByteArrayLiteral("not an image"), d); }, false, true, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto decoder = std::make_shared<CountingDecoder>();
        const Thumbnail thumbnail = row.make(decoder);
        const Thumbnail copy = thumbnail;
        EXPECT_EQ(bool(copy.image()), row.hasImage);
        EXPECT_TRUE(thumbnail.isDecoded());

        copy.releaseImage();
        EXPECT_EQ(thumbnail.isDecoded(), row.decodedAfterRelease) << "copies share the release";
        const std::optional<QImage> again = thumbnail.image();
        ASSERT_EQ(bool(again), row.hasImage);
        if (again) {
            EXPECT_EQ(again->pixel(1, 1), red.rgb());
        }
        EXPECT_TRUE(copy.isDecoded());
        EXPECT_EQ(decoder->calls, row.decodesAtEnd);
    }
}

// A title is cut to a length a card can show the moment it arrives, never
// inside a surrogate pair: a page's title of a hundred thousand combining
// marks would otherwise be laid out in full.
TEST(TabInfo, TitlesAreCutToWhatACardCanShow)
{
    const qsizetype max = TabInfo::maxTitleLength;
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two code units
    struct Row {
        const char *name;
        QString title;
        QString cut;
    } rows[] = {
        {"short", QStringLiteral("Example Domain"), QStringLiteral("Example Domain")},
        {"exactly the length", QString(max, QLatin1Char('a')), QString(max, QLatin1Char('a'))},
        {"one base and 100000 combining marks", QLatin1Char('a') + QString(100000, QChar(0x0301)),
         QLatin1Char('a') + QString(max - 1, QChar(0x0301))},
        {"a pair across the cut", QString(max - 1, QLatin1Char('a')) + emoji, QString(max - 1, QLatin1Char('a'))},
        {"a pair before the cut", QString(max - 2, QLatin1Char('a')) + emoji + emoji,
         QString(max - 2, QLatin1Char('a')) + emoji},
    };
    for (const Row &row : rows)
        EXPECT_EQ(TabInfo::cutTitle(row.title), row.cut) << row.name;
}

} // namespace
