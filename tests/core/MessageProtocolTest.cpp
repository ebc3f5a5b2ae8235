// SPDX-License-Identifier: MIT
// The extension's messages, each row: messages in -> log lines, replies,
// what the models published, what the clipboard holds.
#include "core/JsonReader.h"
#include "core/LogText.h"
#include "core/MessageProtocol.h"
#include "core/OwnerBrowser.h"
#include "overlay/ToastManager.h"
#include "overlay/VexloState.h"
#include "platform/fakes/FakeClipboard.h"
#include "platform/fakes/FakeScheduler.h"
#include "platform/qt/ImageDecoder.h"
#include "support/LogCapture.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// Text that does not parse gives an empty object, so a typing error in a row's JSON would show up
// as a message without an action.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// Gives the bare base64 of a real PNG, with no data URL prefix, so that rows can put different
// prefixes in front of it. The sides differ, 3 by 2, so that swapped dimensions would show in the
// expected "3x2".
QString pngBase64()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// Only the thumbnail text varies between the rows that use this. The tab itself is valid, so
// whatever happens to the picture, tab 4 must still be shown.
QJsonObject showSwitcherWithThumbnail(const QString &thumbnail)
{
    return QJsonObject{{"action", "show_switcher"},
                       {"selectedIndex", 0},
                       {"tabs", QJsonArray{QJsonObject{{"id", 4}, {"title", "T"}, {"thumbnail", thumbnail}}}}};
}

// The reply expected after a register message. Its bundle id is that of the recorded owner, which
// is not the sender's when another browser was there first.
QJsonObject registered(const QString &bundleId)
{
    return QJsonObject{{"action", "registered"},
                       {"bundleId", bundleId},
                       {"shortcuts", QJsonObject{{"tabSwitch", "Ctrl+Tab"}, {"copyUrl", "Shift+Super+C"}}},
                       {"capabilities", QJsonArray{"prepare_switcher"}}};
}

// Rows are filled in by position, so the order of the fields matters. Trailing fields may be left
// out, but a row that sets a late one needs an empty pair of braces for each field it skips.
struct Row {
    const char *name;
    QList<QJsonObject> messages;
    QStringList log;                 // after the "Handling action" lines are taken out
    // Compared in full, so a row that leaves this out demands that nothing was sent back.
    QList<QJsonObject> replies = {};
    QStringList published = {};      // what the models published, in order
    // A null and an empty QString compare equal, so leaving this out means that the clipboard must
    // end up without text.
    QString clipboard = {};
    // Put into the owner record before the first message, to stand for what detection at start-up
    // had found.
    OwnerBrowser::Snapshot ownerBefore = {};
    // What the detection callback returns if the protocol asks for it during a register. Empty
    // means that no browser could be found.
    std::optional<DetectedBrowser> lateDetection = {};
    // Left out, it requires an owner record that is still empty at the end, so a message that
    // should not touch the owner is checked as well.
    OwnerBrowser::Snapshot ownerAfter = {};
};

// GoogleTest finds this by its name and parameter type and uses it to print a row, so a failure
// shows the row's name and not a dump of its bytes.
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

// Tabs appear as describeTab writes them: id, title, url, icon, picture, one space between each.
// An absent field leaves its spaces behind, so "3 Three   -" is a tab with no url, icon or
// picture. A tab needs an integer id and a string title or it is dropped, while other fields of
// the wrong type count as absent. The selected index is passed on unchanged: 2 stays 2 even when
// only two tabs remain. The id 9007199254740993 is 2^53 + 1, which a double cannot hold, so it
// proves that ids are kept as integers.
std::vector<Row> rows()
{
    // One stray element among the tabs rejects a whole show_switcher, but add_thumbnails skips
    // such an element: of its five entries two are counted, and id 99 matches no tab and changes
    // nothing. A picture that cannot be decoded costs the tab its thumbnail, not its place in the
    // list. A reveal needs a prepared list. The first one shows it, a second only moves the
    // selection, and after a hide a reveal does nothing.
    const QString png = pngBase64();
    // The first owner stays. A later register is answered with the recorded id, though its
    // extension version is still stored. When the PID is missing the id comes from the message and
    // only the PID from detection, so Chrome is recorded with 4242 although detection named
    // Chromium. A PID already known, such as 77, is kept. An absent PID is logged as -1. The id
    // containing "%1 %2" must reach the log as it is, which fails if text from outside is used
    // again as a format string.
    const QString chrome = "com.google.Chrome";
    return {
        {"NoAction", {json(R"({"tabs": []})")}, {"Message has no action"}},
        {"ActionNotAString", {json(R"({"action": 1})")}, {"Message has no action"}},
        {"UnknownAction", {json(R"({"action": "reload"})")}, {"Unknown action: reload"}},
        {"ActionDifferingOnlyInCase", {json(R"({"action": "Ping"})")}, {"Unknown action: Ping"}},
        {"Ping", {json(R"({"action": "ping"})")}, {"Received ping, sending pong"}, {json(R"({"action": "pong"})")}},
        {"ShowSwitcherDropsTabWithoutTitleAndKeepsIndex",
         {json(R"({"action": "show_switcher", "selectedIndex": 2, "tabs": [
             {"id": 1, "title": "One", "url": "https://one/", "favIconUrl": "https://one/i.png"},
             {"id": 2, "url": "https://two/"},
             {"id": 3, "title": "Three"}]})")},
         {"Showing switcher with 2 tabs, selected: 2"},
         {},
         {"tabs [1 One https://one/ https://one/i.png -, 3 Three   -]", "selectedIndex 2", "isVisible true"}},
        {"ShowSwitcherTabFieldTypes",
         {json(R"({"action": "show_switcher", "selectedIndex": 9, "tabs": [
             {"id": "1", "title": "string id"}, {"id": 1.5, "title": "fraction id"}, {"id": 2, "title": 7},
             {"id": -4, "title": "", "url": 3, "favIconUrl": null, "thumbnail": 12},
             {"id": 9007199254740993, "title": "big"}]})")},
         {"Showing switcher with 2 tabs, selected: 9"},
         {},
         {"tabs [-4    -, 9007199254740993 big   -]", "selectedIndex 9", "isVisible true"}},
        {"ShowSwitcherEmptyTabs",
         {json(R"({"action": "show_switcher", "tabs": [], "selectedIndex": 0})")},
         {"Showing switcher with 0 tabs, selected: 0"},
         {},
         {"tabs []", "selectedIndex 0", "isVisible true"}},
        {"ShowSwitcherStringElementRejectsAll",
         {json(R"({"action": "show_switcher", "selectedIndex": 0, "tabs": [{"id": 1, "title": "a"}, "b"]})")},
         {"Invalid show_switcher data"}},
        {"ShowSwitcherTabsNotAnArray",
         {json(R"({"action": "show_switcher", "selectedIndex": 0, "tabs": {"id": 1, "title": "a"}})")},
         {"Invalid show_switcher data"}},
        {"ShowSwitcherWithoutIndex",
         {json(R"({"action": "show_switcher", "tabs": []})")},
         {"Invalid show_switcher data"}},
        {"ShowSwitcherFractionalIndex",
         {json(R"({"action": "show_switcher", "tabs": [], "selectedIndex": 0.5})")},
         {"Invalid show_switcher data"}},
        {"ThumbnailDataUrl",
         {showSwitcherWithThumbnail("data:image/png;base64," + png)},
         {"Showing switcher with 1 tabs, selected: 0"},
         {},
         {"tabs [4 T   3x2]", "selectedIndex 0", "isVisible true"}},
        {"ThumbnailWithoutCommaIsDecodedWhole",
         {showSwitcherWithThumbnail(png)},
         {"Showing switcher with 1 tabs, selected: 0"},
         {},
         {"tabs [4 T   3x2]", "selectedIndex 0", "isVisible true"}},
        {"ThumbnailTakesThePieceAfterTheLastOfSeveralCommas",
         {showSwitcherWithThumbnail("data:image/png;name=a,b.png;base64," + png)},
         {"Showing switcher with 1 tabs, selected: 0"},
         {},
         {"tabs [4 T   3x2]", "selectedIndex 0", "isVisible true"}},
        {"ThumbnailNotBase64KeepsTheTab",
         {showSwitcherWithThumbnail("data:image/png;base64,iVBO RK5C")},
         {"Showing switcher with 1 tabs, selected: 0"},
         {},
         {"tabs [4 T   -]", "selectedIndex 0", "isVisible true"}},
        {"ThumbnailNotAnImageKeepsTheTab",
         {showSwitcherWithThumbnail("data:image/png;base64,aGVsbG8gd29ybGQ=")},
         {"Showing switcher with 1 tabs, selected: 0"},
         {},
         {"tabs [4 T   -]", "selectedIndex 0", "isVisible true"}},
        {"UpdateSelection",
         {json(R"({"action": "update_selection", "selectedIndex": -1})")},
         {"Updating selection to: -1"},
         {},
         {"selectedIndex -1"}},
        {"UpdateSelectionWithoutInteger", {json(R"({"action": "update_selection", "selectedIndex": "2"})")}, {}},
        {"HideSwitcher", {json(R"({"action": "hide_switcher"})")}, {"Hiding switcher"}, {}, {"isVisible false"}},
        {"RegisterWithLateDetectedPid",
         {json(R"({"action": "register", "bundleId": "com.google.Chrome", "extensionVersion": "1.4.0"})")},
         {"Extension version: 1.4.0", "Registered with browser (from extension): com.google.Chrome with late-detected PID 4242"},
         {registered(chrome)},
         {},
         {},
         {},
         DetectedBrowser{"org.chromium.Chromium", 4242},
         {chrome, 4242, "1.4.0"}},
        {"RegisterWithoutDetectablePid",
         {json(R"({"action": "register", "bundleId": "com.google.Chrome"})")},
         {"Registered with browser (from extension): com.google.Chrome but couldn't detect PID"},
         {registered(chrome)},
         {},
         {},
         {},
         {},
         {chrome, {}, {}}},
        {"RegisterWhenOnlyThePidIsKnown",
         {json(R"({"action": "register", "bundleId": "com.google.Chrome"})")},
         {"Registered with browser (from extension): com.google.Chrome"},
         {registered(chrome)},
         {},
         {},
         {{}, 77, {}},
         DetectedBrowser{"org.chromium.Chromium", 4242},
         {chrome, 77, {}}},
        {"SecondRegisterKeepsTheFirstOwner",
         {json(R"({"action": "register", "bundleId": "com.google.Chrome"})"),
          json(R"({"action": "register", "bundleId": "%1 %2 com.brave.Browser", "extensionVersion": "2.0"})")},
         {"Registered with browser (from extension): com.google.Chrome but couldn't detect PID", "Extension version: 2.0",
          "Already auto-detected browser: com.google.Chrome (PID -1), ignoring extension registration: %1 %2 com.brave.Browser"},
         {registered(chrome), registered(chrome)},
         {},
         {},
         {},
         {},
         {chrome, {}, "2.0"}},
        {"RegisterAfterStartUpDetection",
         {json(R"({"action": "register", "bundleId": "com.brave.Browser"})")},
         {"Already auto-detected browser: com.google.Chrome (PID 500), ignoring extension registration: com.brave.Browser"},
         {registered(chrome)},
         {},
         {},
         {chrome, 500, {}},
         {},
         {chrome, 500, {}}},
        {"RegisterWithoutBundleIdRecordsVersionOnly",
         {json(R"({"action": "register", "extensionVersion": "3.1", "bundleId": 5})")},
         {"Extension version: 3.1"},
         {},
         {},
         {},
         {},
         DetectedBrowser{"org.chromium.Chromium", 4242},
         {{}, {}, "3.1"}},
        {"UrlCopiedLogsOnlyItsOriginAndLength",
         {json(R"({"action": "url_copied", "url": "https://example.org/a?b=c"})")},
         {"Received URL to copy: https://example.org (25 characters)"},
         {},
         {"toast Copied! https://example.org/a?b=c visible"},
         "https://example.org/a?b=c"},
        {"UrlCopiedWithoutUrl", {json(R"({"action": "url_copied", "url": ["x"]})")}, {}},
        // A list prepared while Control is held, shown when asked.
        {"PrepareSwitcherBuildsTheListHidden",
         {json(R"({"action": "prepare_switcher", "selectedIndex": 1, "tabs": [{"id": 1, "title": "One"}, {"id": 2}, {"id": 3, "title": "Three"}]})")},
         {"Preparing switcher with 2 tabs, selected: 1"},
         {},
         {"tabs [1 One   -, 3 Three   -]", "selectedIndex 1", "isPrepared true"}},
        {"PrepareSwitcherWithoutIndex",
         {json(R"({"action": "prepare_switcher", "tabs": []})")},
         {"Invalid prepare_switcher data"}},
        {"RevealSwitcherShowsThePreparedList",
         {json(R"({"action": "prepare_switcher", "selectedIndex": 1, "tabs": [{"id": 1, "title": "One"}, {"id": 3, "title": "Three"}]})"),
          json(R"({"action": "reveal_switcher", "selectedIndex": 0})"), json(R"({"action": "reveal_switcher", "selectedIndex": 1})")},
         {"Preparing switcher with 2 tabs, selected: 1", "Showing switcher with 2 tabs, selected: 0 (prepared)"},
         {},
         {"tabs [1 One   -, 3 Three   -]", "selectedIndex 1", "isPrepared true", "selectedIndex 0", "isPrepared false",
          "isVisible true", "selectedIndex 1"}},
        {"RevealSwitcherWithNothingPreparedShowsNothing",
         {json(R"({"action": "reveal_switcher", "selectedIndex": 0})"), json(R"({"action": "reveal_switcher"})")},
         {}},
        {"HideForgetsThePreparedList",
         {json(R"({"action": "prepare_switcher", "selectedIndex": 0, "tabs": [{"id": 1, "title": "One"}]})"),
          json(R"({"action": "hide_switcher"})"), json(R"({"action": "reveal_switcher", "selectedIndex": 0})")},
         {"Preparing switcher with 1 tabs, selected: 0", "Hiding switcher"},
         {},
         {"tabs [1 One   -]", "selectedIndex 0", "isPrepared true", "isPrepared false", "isVisible false"}},
        {"AddThumbnailsGivesThePreparedTabsTheirPictures",
         {json(R"({"action": "prepare_switcher", "selectedIndex": 0, "tabs": [{"id": 4, "title": "T"}, {"id": 5, "title": "U"}]})"),
          QJsonObject{{"action", "add_thumbnails"},
                      {"thumbnails", QJsonArray{QJsonObject{{"id", 5}, {"thumbnail", "data:image/png;base64," + png}},
                                                QJsonObject{{"id", 99}, {"thumbnail", png}},
                                                QJsonObject{{"id", "4"}, {"thumbnail", png}},
                                                QJsonObject{{"id", 4}, {"thumbnail", "not base64"}}, "stray"}}}},
         {"Preparing switcher with 2 tabs, selected: 0", "Adding 2 thumbnails"},
         {},
         {"tabs [4 T   -, 5 U   -]", "selectedIndex 0", "isPrepared true", "tabs [4 T   -, 5 U   3x2]"}},
        {"AddThumbnailsOutsideASwitchAreDropped",
         {QJsonObject{{"action", "add_thumbnails"}, {"thumbnails", QJsonArray{QJsonObject{{"id", 5}, {"thumbnail", png}}}}}},
         {"Adding 1 thumbnails"}},
        // Every string from the extension reaches the log cut and with its
        // control characters escaped: none can forge a line or fill the disk.
        {"OutsideTextIsLoggedCutAndEscaped",
         {QJsonObject{{"action", "reload\n[2025-03-01T14:05:09Z] Vexlo: forged\x1b[2J\\"}},
          QJsonObject{{"action", "register"}, {"bundleId", QString(250, 'b')}, {"extensionVersion", QString("1.0\r\t") + QChar(0) + QChar(0x2028)}},
          QJsonObject{{"action", "url_copied"}, {"url", "data:text/plain," + QString(100000, 'u') + "\nforged"}},
          QJsonObject{{"action", QString(300, 'a')}}},
         {"Unknown action: reload\\n[2025-03-01T14:05:09Z] Vexlo: forged\\x1b[2J\\\\",
          "Extension version: 1.0\\r\\t\\x00\\u2028",
          "Registered with browser (from extension): " + QString(200, 'b') + "… (250 characters) but couldn't detect PID",
          "Received URL to copy: data: (100023 characters)",
          "Unknown action: " + QString(200, 'a') + "… (300 characters)"},
         {registered(QString(250, 'b'))},
         {"toast Copied! data:text/plain," + QString(100000, 'u') + "\nforged visible"},
         "data:text/plain," + QString(100000, 'u') + "\nforged",
         {},
         {},
         {QString(250, 'b'), {}, QString("1.0\r\t") + QChar(0) + QChar(0x2028)}},
    };
}

// Asking for the image decodes it, so this also tests the decoding. A dash stands both for a tab
// without a picture and for one whose data is not an image.
QString describeTab(const TabInfo &t)
{
    const auto image = t.thumbnail.image();
    const QString thumb = image ? QStringLiteral("%1x%2").arg(image->width()).arg(image->height()) : "-";
    // Passing all the strings in one call replaces the markers in a single pass, so a title that
    // itself contains a marker such as %2 is left alone. That form takes only strings, hence the
    // conversion of the id.
    return QStringLiteral("%1 %2 %3 %4 %5").arg(QString::number(t.id), t.title, t.url, t.favIconUrl, thumb);
}

class MessageProtocolTable : public ::testing::TestWithParam<Row> {};

// Logging, replies and the owner record are finished when handleMessage returns, while changes to
// the models and the clipboard wait in the fake main queue until the test runs it. The test looks
// at both moments: nothing may have changed before the queue runs, and everything the row lists
// must have changed after it.
TEST_P(MessageProtocolTable, HandlesMessage)
{
    const Row &row = GetParam();
    FakeScheduler mainQueue;
    VexloState state(mainQueue);
    ToastManager toast(mainQueue);
    FakeClipboard clipboard;
    OwnerBrowser owner;
    // Replaces the whole snapshot, so the fields a row leaves empty are empty here too.
    owner.update([&](OwnerBrowser::Snapshot &s) { s = row.ownerBefore; });
    QList<QJsonObject> replies;
    // The fake scheduler is shared by the protocol and both models, so one call runs the work
    // queued by any of them. The two lambdas stand in for late browser detection and for the
    // channel back to the extension.
    MessageProtocol protocol({mainQueue, state, toast, clipboard, owner, std::make_shared<QtImageDecoder>(),
                              defaultShortcutLabels,
                              [&] { return row.lateDetection; },
                              [&](const QJsonObject &m) { replies << m; }});

    QObject context;
    QStringList published;
    // All the observers append to one list, so the order between different models is checked too:
    // after a reveal the selection must change before the switcher becomes visible.
    state.observeTabs(&context, [&](const QList<TabInfo> &tabs) {
        QStringList items;
        for (const TabInfo &t : tabs)
            items << describeTab(t);
        published << "tabs [" + items.join(", ") + "]";
    });
    state.observeSelectedIndex(&context, [&](qint64 i) { published << QStringLiteral("selectedIndex %1").arg(i); });
    state.observeIsVisible(&context, [&](bool v) { published << (v ? "isVisible true" : "isVisible false"); });
    state.observeIsPrepared(&context, [&](bool v) { published << (v ? "isPrepared true" : "isPrepared false"); });
    // The texts are read at the moment the visibility is published, so the row matches only if
    // message and detail were set before that.
    QObject::connect(&toast, &ToastManager::isVisiblePublished, &context, [&](bool v) {
        published << "toast " + toast.message() + " " + toast.detail() + (v ? " visible" : " hidden");
    });
    // Drops whatever was published while the observers were being attached, so that rows list only
    // what their messages cause.
    published.clear();

    // Created after the set-up, so lines logged while the objects were built do not count against
    // the row.
    LogCapture log;
    for (const QJsonObject &message : row.messages)
        protocol.handleMessage(message);
    EXPECT_TRUE(published.isEmpty()) << "models are only changed from the main queue";
    EXPECT_TRUE(clipboard.writes.isEmpty()) << "the clipboard is only written from the main queue";
    // A row with several messages queues the work of all of them before any of it runs, so a
    // reveal has to find the prepared list when its queued work runs, not when the message
    // arrives.
    mainQueue.runPending();

    // Every message with a string action announces it first (as outside text,
    // cut and escaped like the row's own lines); the rest of the lines are the row's.
    QStringList lines = log.lines();
    // Built from the messages themselves, in their order, so rows need not repeat these lines. A
    // message whose action is missing or not a string must not be announced.
    QStringList announced;
    for (const QJsonObject &message : row.messages) {
        if (message.value("action").isString())
            announced << "Handling action: " + logText(message.value("action").toString());
    }
    QStringList seenAnnouncements;
    // The predicate does two things: it moves each announcement to its own list and, by returning
    // true, removes it from the lines. What is left keeps its order and is compared with the row's
    // log.
    lines.removeIf([&](const QString &line) {
        if (!line.startsWith("Handling action: "))
            return false;
        seenAnnouncements << line;
        return true;
    });
    EXPECT_EQ(seenAnnouncements, announced);
    EXPECT_EQ(lines, row.log);
    EXPECT_EQ(replies, row.replies);
    EXPECT_EQ(published, row.published);
    EXPECT_EQ(clipboard.text(), row.clipboard);
    // The text alone would not reveal that the same url was written twice, so the number of writes
    // is limited as well.
    EXPECT_LE(clipboard.writes.size(), 1);

    // Each field is compared on its own, so that a failure says which one differs.
    const auto after = owner.snapshot();
    EXPECT_EQ(after.ownerBrowserBundleId, row.ownerAfter.ownerBrowserBundleId);
    EXPECT_EQ(after.ownerBrowserProcessId, row.ownerAfter.ownerBrowserProcessId);
    EXPECT_EQ(after.connectedExtensionVersion, row.ownerAfter.connectedExtensionVersion);
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageProtocolTable, ::testing::ValuesIn(rows()),
                         [](const auto &info) { return std::string(info.param.name); });

// Parsing a tab must leave its picture undecoded, so that the cost falls only on pictures somebody
// asks for.
TEST(ParseTabInfo, ThumbnailIsDecodedOnlyWhenAsked)
{
    JsonReader reader;
    // parseTabInfo takes the value type of JsonReader, not Qt's, so the object is written out as
    // text and parsed again.
    const auto tab = reader.parse(QJsonDocument(QJsonObject{{"id", 1}, {"title", "t"}, {"thumbnail", pngBase64()}}).toJson());
    ASSERT_TRUE(tab);
    const auto info = parseTabInfo(*tab, std::make_shared<QtImageDecoder>());
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->thumbnail.hasData());
    // The copy has to be made before the first decoding. Made afterwards, it could simply have
    // copied the finished image, and the test would not show that the two share their state.
    const TabInfo copy = *info;
    EXPECT_FALSE(copy.thumbnail.isDecoded());
    // This call on the copy does the decoding that the next check expects to see in the original.
    ASSERT_TRUE(copy.thumbnail.image());
    EXPECT_TRUE(info->thumbnail.isDecoded()) << "copies share one decoding";
    EXPECT_EQ(info->thumbnail.image()->size(), QSize(3, 2));
}

} // namespace
