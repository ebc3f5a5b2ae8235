// SPDX-License-Identifier: MIT
// Version comparison, the strict version document and the record of announced versions.
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "updates/VersionInfo.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// Tables and small files pin down three sets of rules that differ in how forgiving they are.
// Comparison takes any text: pieces that are not whole 64-bit numbers are dropped, and missing
// pieces count as zero. Decoding refuses a document whose versions are not plain dotted digits,
// and gives an error text in place of a value. The record of announced versions loads as empty
// whenever it cannot be read completely. The tests share no state, and only the last one touches
// the disk, inside a temporary home.
TEST(VersionInfoTest, IsNewerVersionTable)
{
    struct Row {
        const char *name;
        const char *a;
        const char *b;
        bool newer;
    };
    // Dropping a piece moves the later ones forward. In "v3.7.4" the piece "v3" is no number,
    // which leaves 7.4 against 3.7.5, and 7 is greater than 3, so the text counts as newer.
    // "3.8.0-beta" loses "0-beta" and equals 3.8, while "3. 8" loses " 8" and becomes 3, which is
    // older than 3.7.
    const Row rows[] = {
        {"patch", "3.7.6", "3.7.5", true},
        {"equal", "3.7.5", "3.7.5", false},
        {"older", "3.7.4", "3.7.5", false},
        {"numeric not textual", "3.10.0", "3.9.9", true},
        {"two digits", "3.7.10", "3.7.9", true},
        {"extra zero", "3.7.5.0", "3.7.5", false},
        {"longer and newer", "3.7.5.1", "3.7.5", true},
        {"longer by a minor", "3.8.1", "3.8", true},
        {"shorter and older", "3.7.5", "3.7.5.1", false},
        {"missing zero", "3.8", "3.8.0", false},
        {"shorter but bigger", "4", "3.99.99", true},
        {"suffix piece dropped", "3.8.0-beta", "3.8", false},
        {"suffix piece dropped, still newer", "3.8.0-beta", "3.7.5", true},
        {"empty pieces dropped", "3..8", "3.8", false},
        {"leading dot", ".3.8", "3.8", false},
        {"plus sign", "+3.8", "3.8", false},
        {"negative piece", "-1.0", "3.7.5", false},
        {"negative against nothing", "0.0.1", "-1", true},
        {"leading letter loses the first piece", "v3.7.4", "3.7.5", true},
        {"letter piece only", "abc", "0", false},
        {"empty text", "", "0.0", false},
        {"beyond 64 bits is no number", "99999999999999999999", "3.7.5", false},
        {"64-bit maximum", "9223372036854775807", "9223372036854775806", true},
        {"overflowing piece later", "3.99999999999999999999", "3.0", false},
        {"sign alone", "+.-.3", "3", false},
        {"double sign", "+-4", "3", false},
        {"inner space", "3. 8", "3.7", false},
        {"non-ASCII digit", "3.\u0667", "3.6", false},
    };
    // fromUtf8 matters for the row with the Arabic-Indic seven, which must arrive as one character
    // and still not count as a digit: what is left is 3 against 3.6.
    for (const Row &row : rows)
        EXPECT_EQ(isNewerVersion(QString::fromUtf8(row.a), QString::fromUtf8(row.b)), row.newer) << row.name;
}

TEST(VersionInfoTest, DecodingIsStrict)
{
    // Two valid halves from which most rows are put together, so that a refused row has a single
    // fault and the other half cannot be the cause.
    const QByteArray app = R"("app": {"version": "3.7.6", "downloadUrl": "https://x/d", "releaseNotes": "Fixes"})";
    const QByteArray ext = R"("extension": {"version": "2.0.0", "releaseNotes": "New"})";
    struct Row {
        const char *name;
        QByteArray json;
        bool decodes;
    };
    // The store address is the one optional member: it may be absent or null, but a number there
    // fails the document. The download address only has to be a text at this stage, as "d" shows.
    // The nested arrays sit under a key that would otherwise be ignored, yet they still fail the
    // document because the parser limits its depth.
    const Row rows[] = {
        {"complete, no store address", "{" + app + "," + ext + "}", true},
        {"unknown keys ignored", "{\"x\": [1], " + app + "," + ext + "}", true},
        {"store address", R"({"app": {"version": "1", "downloadUrl": "d", "releaseNotes": "n"},
            "extension": {"version": "2", "chromeWebStoreUrl": "s", "releaseNotes": "n"}})", true},
        {"no extension", "{" + app + "}", false},
        {"app not an object", R"({"app": "3.7.6", )" + ext + "}", false},
        {"store address null", R"({"app": {"version": "1", "downloadUrl": "d", "releaseNotes": "n"},
            "extension": {"version": "2", "chromeWebStoreUrl": null, "releaseNotes": "n"}})", true},
        {"app without download address",
         R"({"app": {"version": "3.7.6", "releaseNotes": "n"}, )" + ext + "}", false},
        {"app without release notes", R"({"app": {"version": "3.7.6", "downloadUrl": "d"}, )" + ext + "}", false},
        {"extension without release notes",
         "{" + app + R"(, "extension": {"version": "2.0.0", "chromeWebStoreUrl": "s"}})", false},
        {"version as a number", R"({"app": {"version": 3.8, "downloadUrl": "d", "releaseNotes": "n"}, )" + ext + "}",
         false},
        {"store address of the wrong type",
         "{" + app + R"(, "extension": {"version": "2", "chromeWebStoreUrl": 5, "releaseNotes": "n"}})", false},
        {"markup after the version", R"({"app": {"version": "99.0 <b>x</b>", "downloadUrl": "d", "releaseNotes": "n"}, )"
         + ext + "}", false},
        {"suffixed extension version",
         "{" + app + R"(, "extension": {"version": "2.0.0-beta", "releaseNotes": "n"}})", false},
        {"empty piece", R"({"app": {"version": "3..8", "downloadUrl": "d", "releaseNotes": "n"}, )" + ext + "}", false},
        {"signed", R"({"app": {"version": "+4", "downloadUrl": "d", "releaseNotes": "n"}, )" + ext + "}", false},
        {"trailing dot", R"({"app": {"version": "4.", "downloadUrl": "d", "releaseNotes": "n"}, )" + ext + "}", false},
        {"a page of digits",
         R"({"app": {"version": ")" + QByteArray(65, '9') + R"(", "downloadUrl": "d", "releaseNotes": "n"}, )" + ext + "}",
         false},
        {"not JSON", "<html>404</html>", false},
        {"array", "[]", false},
        {"not UTF-8", "{" + app + R"(, "extension": {"version": "2)" + QByteArray("\xff\xfe") + R"(", "releaseNotes": "n"}})",
         false},
        {"deeply nested", "{\"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + ", " + app + "," + ext + "}",
         false},
    };
    for (const Row &row : rows) {
        const VersionInfoDecoding decoded = decodeVersionInfo(row.json);
        EXPECT_EQ(decoded.info.has_value(), row.decodes) << row.name;
        // Value and error exclude each other: a decoded document has no error text, and a refused
        // one always has some.
        EXPECT_EQ(decoded.error.isEmpty(), row.decodes) << row.name << ": " << decoded.error.toStdString();
    }
    // The table only tells whether a document decodes. This checks that the values land in the
    // right half, since both halves have a version and release notes.
    const auto decoded = decodeVersionInfo("{" + app + "," + ext + "}");
    ASSERT_TRUE(decoded.info);
    EXPECT_EQ(decoded.info->app.version, "3.7.6");
    EXPECT_EQ(decoded.info->app.releaseNotes, "Fixes");
    EXPECT_EQ(decoded.info->extension.version, "2.0.0");
    // An absent store address stays an empty optional and is not turned into an empty text.
    EXPECT_FALSE(decoded.info->extension.chromeWebStoreUrl);
}

TEST(VersionInfoTest, NotifiedVersionsRoundTripAndFaults)
{
    TempHome home;
    const QString path = home.file("notified_versions.json");
    // A missing file is the normal state before the first announcement, so it loads as an empty
    // record.
    EXPECT_EQ(loadNotifiedVersions(path), NotifiedVersions{}) << "missing file";

    ASSERT_TRUE(saveNotifiedVersions(path, {QStringLiteral("3.7.6"), std::nullopt}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), R"({"app":"3.7.6"})") << "compact, absent values left out";
    // The same QFile is opened again for writing below, and open fails on a file that is already
    // open.
    file.close();
    EXPECT_EQ(loadNotifiedVersions(path), (NotifiedVersions{QStringLiteral("3.7.6"), std::nullopt}));

    // One wrongly typed member spoils the record: the other is not taken either.
    for (const QByteArray &corrupt : {QByteArray(R"({"app":"3.7)"), QByteArray(R"({"app":3})"), QByteArray("[]"),
                                      QByteArray(R"({"app":3,"ext":"2.0.0"})")}) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(corrupt);
        // Closing writes the buffered text out. The load opens the path by itself and could
        // otherwise find an empty file.
        file.close();
        EXPECT_EQ(loadNotifiedVersions(path), NotifiedVersions{}) << corrupt.constData();
    }

    const QString folder = home.file("as_folder.json");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(loadNotifiedVersions(folder), NotifiedVersions{});
    EXPECT_FALSE(saveNotifiedVersions(folder, {QStringLiteral("1"), QStringLiteral("2")}));
    // The failed save must leave the folder in place and not clear it away to make room for a
    // file.
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

} // namespace
