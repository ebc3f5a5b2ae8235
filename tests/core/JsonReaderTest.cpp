// SPDX-License-Identifier: MIT
// Bodies through the reader the frames are parsed with: what it accepts
// agrees with Qt's reader, whose word counts where the two differ.
#include "core/JsonReader.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace vexlo;

namespace {

struct BodyCase {
    const char *name;
    QByteArray body;
    std::optional<QByteArray> object; // compact, as Qt writes it; nothing: refused
};

// An object holding `depth` arrays, one inside the other.
QByteArray nested(int depth)
{
    return "{\"a\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
}

std::vector<BodyCase> bodyCases()
{
    return {
        {"Object", R"({"action":"ping","n":[1,2.5,true,null,{"a":"b"}]})",
         R"({"action":"ping","n":[1,2.5,true,null,{"a":"b"}]})"},
        {"Escapes", R"({"t":"\u00e9\n\"\\\/\ud83d\ude00"})", "{\"t\":\"\xc3\xa9\\n\\\"\\\\/\xf0\x9f\x98\x80\"}"},
        {"SpaceAround", " \n{\"a\":1}\t ", R"({"a":1})"},
        // Qt reads a whole number beyond 64 bits as a double.
        {"HugeWholeNumber", R"({"n":123456789012345678901234567890})", R"({"n":1.2345678901234568e+29})"},
        {"SameKeyTwiceTheLastCounts", R"({"a":1,"a":2})", R"({"a":2})"},
        {"Array", "[1,2]", std::nullopt},
        {"String", R"("x")", std::nullopt},
        {"Truncated", R"({"a":)", std::nullopt},
        {"TrailingText", R"({"a":1}x)", std::nullopt},
        {"InvalidUtf8", "{\"a\":\"\xff\"}", std::nullopt},
        // Qt's reader lets a raw control character through.
        {"ControlCharacterInString", "{\"a\":\"\x01\"}", R"({"a":"\u0001"})"},
        // As deep as Qt's reader goes, and one level deeper.
        {"NestedAsDeepAsQtReads", nested(1023), nested(1023)},
        {"NestedDeeperThanQtReads", nested(1024), std::nullopt},
    };
}

class JsonReaderBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(JsonReaderBodies, AgreesWithQt)
{
    const BodyCase &c = GetParam();
    JsonReader reader;
    const auto parsed = reader.parse(c.body);
    ASSERT_EQ(parsed.has_value(), c.object.has_value());
    if (!parsed)
        return;
    EXPECT_EQ(QJsonDocument(parsed->toQt()).toJson(QJsonDocument::Compact), *c.object);
    EXPECT_EQ(QJsonDocument(parsed->toQt()).toJson(), QJsonDocument::fromJson(c.body).toJson());
}

INSTANTIATE_TEST_SUITE_P(Bodies, JsonReaderBodies, ::testing::ValuesIn(bodyCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(JsonReader, MembersByKeyAndType)
{
    JsonReader reader;
    const auto m = reader.parse(R"({"a":"x","a":"y","i":-7,"s":"5","e":1e3,"f":2.5})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->string("a"), "y");
    EXPECT_EQ(m->string("i"), std::nullopt);
    EXPECT_EQ(m->string("missing"), std::nullopt);
    EXPECT_EQ(m->integer("i"), -7);
    EXPECT_EQ(m->integer("s"), std::nullopt);
    EXPECT_EQ(m->integer("e"), 1000);
    EXPECT_EQ(m->integer("f"), std::nullopt);
}

TEST(JsonReader, WholeNumbersWithin64Bits)
{
    const std::vector<std::pair<const char *, std::optional<qint64>>> cases{
        {"0", 0},
        {"-0.0", 0},
        {"9007199254740993", 9007199254740993},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"9.3e18", std::nullopt},
        {"-9.2233720368547758e18", std::numeric_limits<qint64>::min()},
        {"4.0", 4},
        {"0.5", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    JsonReader reader;
    for (const auto &[text, expected] : cases) {
        const auto m = reader.parse(QByteArray(R"({"n":)") + text + "}");
        ASSERT_TRUE(m) << text;
        EXPECT_EQ(m->integer("n"), expected) << text;
    }
}

// One buffer serves frame after frame: a small body after a large one, and
// again after the memory was given back.
TEST(JsonReader, ReusesAndGivesBackItsMemory)
{
    JsonReader reader;
    const QByteArray large = R"({"pad":")" + QByteArray(3 * 1024 * 1024, 'p') + R"("})";
    const auto first = reader.parse(large);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->string("pad")->size(), size_t(3 * 1024 * 1024));
    const auto second = reader.parse(R"({"action":"ping"})");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->string("action"), "ping");
    reader.release();
    const auto third = reader.parse(R"({"action":"pong"})");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->string("action"), "pong");
}

} // namespace
