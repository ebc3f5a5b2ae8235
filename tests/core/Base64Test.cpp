// SPDX-License-Identifier: MIT
#include "core/Base64.h"

#include <QRandomGenerator>
#include <QString>

#include <gtest/gtest.h>

using namespace vexlo;

namespace {

// Checks that strict decoding accepts canonical Base64 and answers nullopt to everything else
// tried here, for both UTF-16 and byte input. A table of small cases pins down single rules,
// random data encoded by Qt covers the lengths, and a last test plants stray characters in a long
// text. The random generators have fixed seeds, so a failure can be repeated.
struct Case {
    const char *name;
    QString text;
    std::optional<QByteArray> expected;
};

class StrictBase64 : public ::testing::TestWithParam<Case> {};

TEST_P(StrictBase64, Decodes)
{
    const Case &c = GetParam();
    EXPECT_EQ(decodeBase64Strict(QStringView(c.text)), c.expected);
    const QByteArray latin1 = c.text.toLatin1();
    // Text outside Latin-1 does not survive the round trip, so the byte overload is skipped for
    // it; its expected result would belong to a different input.
    if (QString::fromLatin1(latin1) == c.text) {
        EXPECT_EQ(decodeBase64Strict(QByteArrayView(latin1)), c.expected) << "byte input";
    }
}

// Empty text is valid and gives an empty array, not nullopt. "+/+/" is 62, 63, 62, 63, which packs
// into fb ff bf. The wide character is U+0141: cut to its low byte 0x41 it would pass for 'A', so
// a decoder that narrows first would wrongly accept it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictBase64,
    ::testing::Values(Case{"Empty", "", QByteArray()}, Case{"FullGroup", "TWFu", QByteArray("Man")},
                      Case{"OnePad", "TWE=", QByteArray("Ma")}, Case{"TwoPads", "TQ==", QByteArray("M")},
                      Case{"AllSymbols", "+/+/", QByteArray("\xfb\xff\xbf")},
                      Case{"LengthNotMultipleOfFour", "TWF", std::nullopt},
                      Case{"MissingPadding", "TQ", std::nullopt},
                      Case{"PadInsideGroup", "TW=u", std::nullopt},
                      Case{"ThreePads", "T===", std::nullopt},
                      Case{"OnlyPads", "====", std::nullopt},
                      Case{"PaddedGroupNotLast", "TQ==TWFu", std::nullopt},
                      Case{"Newline", "TWFu\nTWFu", std::nullopt},
                      Case{"Blank", "TW u", std::nullopt},
                      Case{"UrlSafeAlphabet", "TW-_", std::nullopt},
                      Case{"BadCharInFirstGroupOfMany", "TW.uTWFuTWFu", std::nullopt},
                      Case{"WideCharWhoseLowByteIsInTheAlphabet", QString::fromUtf8("TWF\xc5\x81"), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StrictBase64, AgreesWithQtOnEveryLength)
{
    QRandomGenerator random(42);
    // Long enough for the wide path too, with every length of tail after it.
    for (int size = 0; size < 400; ++size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &b : bytes)
            b = static_cast<char>(random.bounded(256));
        const QByteArray encoded = bytes.toBase64();
        EXPECT_EQ(decodeBase64Strict(QByteArrayView(encoded)), bytes) << size;
        EXPECT_EQ(decodeBase64Strict(QStringView(QString::fromLatin1(encoded))), bytes) << size;
    }
}

// Thumbnails decode 32 characters at a time where the processor allows:
// a stray character is refused wherever it stands, in a block or after it.
TEST(StrictBase64, RefusesAStrayCharacterAtEveryPosition)
{
    QRandomGenerator random(7);
    QByteArray bytes(300, Qt::Uninitialized);
    for (char &b : bytes)
        b = static_cast<char>(random.bounded(256));
    const QByteArray encoded = bytes.toBase64(); // 400 characters, no padding
    // The untouched text has to decode first, so that a refusal below can be put down to the stray
    // character.
    ASSERT_EQ(decodeBase64Strict(QByteArrayView(encoded)), bytes);
    // '@', '[', '`' and '{' sit directly beside the letter ranges and catch bounds that are off by
    // one; '\x80' and above are negative where char is signed.
    for (const char stray : {'.', '-', '_', '=', ' ', '\n', '\0', '\x7f', '\x80', '\xc3', '\xff', '@', '[', '`', '{'}) {
        for (qsizetype at = 0; at < encoded.size(); ++at) {
            QByteArray text = encoded;
            text[at] = stray;
            if (stray == '=' && at >= encoded.size() - 2)
                continue; // that is padding
            EXPECT_EQ(decodeBase64Strict(QByteArrayView(text)), std::nullopt) << int(stray) << " at " << at;
        }
    }
}

} // namespace
