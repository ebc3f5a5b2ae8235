// SPDX-License-Identifier: MIT
#include "core/Base64.h"

#include <QRandomGenerator>
#include <QString>

#include <gtest/gtest.h>

using namespace vexlo;

namespace {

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
    if (QString::fromLatin1(latin1) == c.text) {
        EXPECT_EQ(decodeBase64Strict(QByteArrayView(latin1)), c.expected) << "byte input";
    }
}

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
    for (int size = 0; size < 200; ++size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &b : bytes)
            b = static_cast<char>(random.bounded(256));
        const QByteArray encoded = bytes.toBase64();
        EXPECT_EQ(decodeBase64Strict(QByteArrayView(encoded)), bytes) << size;
        EXPECT_EQ(decodeBase64Strict(QStringView(QString::fromLatin1(encoded))), bytes) << size;
    }
}

} // namespace
