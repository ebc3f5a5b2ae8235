// SPDX-License-Identifier: MIT
#include "platform/qt/ImageDecoder.h"

#include <QBuffer>
#include <QFile>
#include <QStringList>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace vexlo;

namespace {

QByteArray encode(const QSize &size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

quint32 crc32(const char *data, int size)
{
    quint32 crc = 0xffffffffu;
    for (int i = 0; i < size; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims a huge image; decoding it would allocate
// gigabytes if the header were not checked first.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png = encode({1, 1}, "PNG");
    qToBigEndian(width, png.data() + 16);
    qToBigEndian(height, png.data() + 20);
    // A valid checksum, so only the dimensions can stop it.
    qToBigEndian(crc32(png.constData() + 12, 17), png.data() + 29);
    return png;
}

// The image plugins of this process, by file name, as mapped.
QStringList loadedImagePlugins()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList plugins;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf("/imageformats/");
        const QString name = QString::fromUtf8(line.mid(at + 14));
        if (at >= 0 && !plugins.contains(name))
            plugins << name;
    }
    return plugins;
}

// The first bytes name the format, and only its handler is loaded: a
// reader left to find the format loads every image plugin installed (tiff,
// mng, tga...) at the first picture, a start-up cost paid for nothing.
// First in this file, with images written out: writing an image through Qt
// loads every plugin too.
TEST(QtImageDecoder, LoadsOnlyThePluginOfTheFormatItReads)
{
    const QList<std::pair<const char *, QByteArray>> images{
        {"iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAACXBIWXMAAA7EAAAOxAGVKw4bAAAAFklEQVQImWNkYPjPwMDAxMDAwMDAAAALHwED/"
         "oDrHgAAAABJRU5ErkJggg==",
         "png"},
        {"UklGRjgAAABXRUJQVlA4ICwAAACQAQCdASoCAAIAAgA0JaACdLoAA5gA/vmTb/+QH/+QH/+QH/8gP+IXeyAwAA==", "webp"},
        {"Qk1GAAAAAAAAADYAAAAoAAAAAgAAAAIAAAABABgAAAAAABAAAADEDgAAxA4AAAAAAAAAAAAA/wAA/wAAAAD/AAD/AAAAAA==", "bmp"},
        {"R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7", "gif"},
    };
    const QStringList before = loadedImagePlugins();
    QtImageDecoder decoder;
    for (const auto &[base64, format] : images) {
        const QByteArray bytes = QByteArray::fromBase64(base64);
        EXPECT_EQ(imageFormatFromContent(bytes), format);
        EXPECT_TRUE(decoder.decode(bytes)) << format.constData();
    }
    for (const QString &plugin : loadedImagePlugins()) {
        if (!before.contains(plugin))
            EXPECT_TRUE(plugin.contains(QLatin1String("webp")) || plugin.contains(QLatin1String("gif")))
                << plugin.toStdString();
    }
}

// Other first bytes: formats the content names without a plugin, and none.
TEST(QtImageDecoder, FormatFromTheFirstBytes)
{
    const QList<std::pair<QByteArray, QByteArray>> cases{
        {"\xff\xd8\xff\xe0", "jpeg"},
        {QByteArray("\0\0\1\0\1\0", 6), "ico"},
        {"/* XPM */", "xpm"},
        {"GIF87a", "gif"},
        {"RIFF\0\0\0\0WAVE", ""},
        {"RIFF", ""},
        {"<svg/>", ""},
        {"\x89PNG", ""},
        {"", ""},
    };
    for (const auto &[bytes, format] : cases)
        EXPECT_EQ(imageFormatFromContent(bytes), format) << bytes.toHex().toStdString();
}

TEST(QtImageDecoder, DecodesTheWebFormats)
{
    QtImageDecoder decoder;
    for (const char *format : {"PNG", "JPEG", "WEBP", "BMP"}) {
        const QByteArray bytes = encode({40, 30}, format);
        ASSERT_FALSE(bytes.isEmpty()) << format << " writer missing";
        const auto image = decoder.decode(bytes);
        ASSERT_TRUE(image) << format;
        EXPECT_EQ(image->size(), QSize(40, 30)) << format;
    }
    // Qt reads GIF but cannot write it.
    const auto gif = decoder.decode(QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"));
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->size(), QSize(1, 1));
}

TEST(QtImageDecoder, RejectsWhatIsNotAWebImageOrTooLarge)
{
    QtImageDecoder decoder({/*maxSide*/ 100, /*maxPixels*/ 5000, /*allocationLimitMb*/ 64});
    const QByteArray jpeg = encode({40, 30}, "JPEG");
    const struct {
        const char *name;
        QByteArray bytes;
    } rows[] = {
        {"empty", {}},
        {"text", "hello world"},
        {"tiff", encode({4, 4}, "TIFF")},
        {"truncated jpeg", jpeg.left(jpeg.size() / 3)},
        {"wider than the cap", encode({101, 10}, "PNG")},
        {"more pixels than the cap", encode({80, 80}, "PNG")},
        {"header claiming 60000 x 60000", pngClaiming(60000, 60000)},
    };
    for (const auto &row : rows)
        EXPECT_FALSE(decoder.decode(row.bytes)) << row.name;
    EXPECT_FALSE(QtImageDecoder().decode(pngClaiming(60000, 60000))) << "default limits";
    EXPECT_TRUE(decoder.decode(encode({100, 50}, "PNG")));
}

// A caller that draws an image small gets it small: fitted into its box or
// covering it and cut to it, never scaled up; and an image many times the
// box is refused without being read.
TEST(QtImageDecoder, DecodesNoLargerThanTheBoxItIsDrawnIn)
{
    QtImageDecoder decoder;
    const QByteArray wide = encode({8192, 2048}, "PNG");
    const QByteArray jpeg = encode({1600, 1000}, "JPEG");
    const struct {
        const char *name;
        QByteArray bytes;
        ImageBox box;
        std::optional<QSize> size;
    } rows[] = {
        {"no box", encode({40, 30}, "PNG"), {}, QSize(40, 30)},
        {"fitted", wide, {{72, 72}}, QSize(72, 18)},
        {"covering, cut to the box", jpeg, {{440, 292}, Qt::KeepAspectRatioByExpanding}, QSize(440, 292)},
        {"smaller than the box stays", encode({40, 30}, "PNG"), {{72, 72}}, QSize(40, 30)},
        {"covering a box it is narrower than", encode({300, 2000}, "PNG"), {{440, 292}, Qt::KeepAspectRatioByExpanding},
         QSize(300, 292)},
        {"within four times the box", jpeg, {{440, 292}, Qt::KeepAspectRatioByExpanding, 4}, QSize(440, 292)},
        {"beyond four times the box", wide, {{440, 292}, Qt::KeepAspectRatioByExpanding, 4}, std::nullopt},
    };
    for (const auto &row : rows) {
        const auto image = decoder.decode(row.bytes, row.box);
        ASSERT_EQ(image.has_value(), row.size.has_value()) << row.name;
        if (image) {
            EXPECT_EQ(image->size(), *row.size) << row.name;
            EXPECT_GE(QColor(image->pixel(image->width() / 2, image->height() / 2)).blue(), 250) << row.name;
        }
    }
}

} // namespace
