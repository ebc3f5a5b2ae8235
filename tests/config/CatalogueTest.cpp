// SPDX-License-Identifier: MIT
// The catalogue, the user's settings laid over it, and the remote list.
#include "ConfigFixture.h"
#include "LoopbackHttpServer.h"

#include "config/NativeHostManifest.h"
#include "platform/qt/HttpClient.h"

#include <QJsonArray>
#include <QTcpServer>

#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// The three values a settings file may lay over a browser definition. Rows brace-initialise it in
// declaration order, so {"first", false, false} reads as extension id, enabled, combined windows.
struct Settings {
    std::optional<QString> extensionId;
    bool isEnabled = false;
    bool combineAllWindows = false;
};

// Builds an expected list by overwriting the user-owned fields of matching entries and leaving id,
// name, path and appName as they are in the base. The base is taken by value and keeps its order.
// An id in the map that the base lacks is silently ignored, so rows that expect an orphan append
// it with <<.
QList<BrowserInfo> catalogueWith(const std::map<QString, Settings> &settings, QList<BrowserInfo> base = knownBrowsers())
{
    for (BrowserInfo &browser : base) {
        if (const auto it = settings.find(browser.id); it != settings.end()) {
            browser.extensionId = it->second.extensionId;
            browser.isEnabled = it->second.isEnabled;
            browser.combineAllWindows = it->second.combineAllWindows;
        }
    }
    return base;
}

// Makes an enabled or disabled entry for an id outside the catalogue. Its extension id,
// combineAllWindows and appName all differ from what a missing key would decode to, so a field
// lost in the encode and decode round trip shows up as a mismatch.
BrowserInfo orphan(const char *id, bool enabled)
{
    return BrowserInfo{QString::fromLatin1(id), QStringLiteral("Other"), QStringLiteral("other/NativeMessagingHosts"),
                       QStringLiteral("eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"), enabled, true, QStringLiteral("other-browser")};
}

// One start-up: which files are on disk beforehand, and the browser list and log that must come
// out of it.
struct MergeCase {
    const char *name;
    // In this and the two fields below, nullopt means the file is not written at all, while "[]"
    // means it exists and holds an empty list. The rows rely on that difference.
    std::optional<QByteArray> cache;
    std::optional<QByteArray> settings;
    std::optional<QByteArray> legacy;
    // Compared as a whole list, so the order counts: the base list first, then the orphans in the
    // order of the settings file.
    QList<BrowserInfo> expected;
    // The complete log in order, not a subset. An additional line at start-up fails the row. The
    // test's own config folder appears here as <vexlo>.
    QStringList logLines;
};

// Name, path and appName deliberately disagree with the catalogue. A row that expects the plain
// catalogue entry plus the three user settings thereby proves that the definition fields of a
// settings file are ignored for a known id.
const QByteArray chromiumSettings
    = R"([{"id":"org.chromium.Chromium","name":"Renamed","nativeMessagingPath":"elsewhere/NativeMessagingHosts",
          "appName":"renamed","extensionId":"abcdefghijklmnopabcdefghijklmnop","isEnabled":true,"combineAllWindows":true}])";
// A valid list that serves both as cache content and as the body sent by the loopback server.
// Chromium comes second, which is why a test below changes expected[1].
const QByteArray twoDefinitions = R"([{"id":"a.one","name":"One","appName":"one","nativeMessagingPath":"one/NativeMessagingHosts"},
                                       {"id":"org.chromium.Chromium","name":"Chromium","appName":"chromium","nativeMessagingPath":"chromium/NativeMessagingHosts"}])";

// What twoDefinitions decodes to when no settings apply: no extension id, disabled, windows not
// combined.
QList<BrowserInfo> twoDefinitionsBase()
{
    return {BrowserInfo{"a.one", "One", "one/NativeMessagingHosts", std::nullopt, false, false, "one"},
            BrowserInfo{"org.chromium.Chromium", "Chromium", "chromium/NativeMessagingHosts", std::nullopt, false, false, "chromium"}};
}

// `count` enabled browsers the catalogue does not know.
QList<BrowserInfo> orphans(int count)
{
    QList<BrowserInfo> list;
    for (int i = 0; i < count; ++i) {
        // The running number keeps the ids distinct (Many0, Many1 and so on). With equal ids only
        // the first entry would survive the merge, as the DuplicateIds row shows, and the limit
        // would not be reached.
        BrowserInfo browser = orphan("org.example.Many", true);
        browser.id += QString::number(i);
        list << browser;
    }
    return list;
}

// The log line for a file whose first entry is refused. Entries are counted from 1, so a bad
// second entry is reported as "entry 2".
const QString rejectedSettingsLine = QStringLiteral(
    "Could not read settings file <vexlo>/browser_config.json: entry 1 is not a valid browser setting (kept as "
    "<vexlo>/browser_config.json.corrupt at the next save)");

// Columns after the name are cache, settings, legacy, expected list and log. One bad entry
// discards a whole settings file, including the good entries before it. An empty cache "[]" is
// still a valid cache: the base is then empty, Chromium counts as an orphan and keeps the name and
// path from the user's file, with appName falling back to the name. For the limit, 40 enabled
// orphans go in, the first 32 are kept and the remaining 8 are counted in the log.
const MergeCase mergeCases[] = {
    {"FirstRunUsesCatalogueAllDisabled", {}, {}, {}, knownBrowsers(), {"Using hardcoded browser list (15 browsers)"}},
    {"SettingsTakenCatalogueNamesWin", {}, chromiumSettings, {},
     catalogueWith({{"org.chromium.Chromium", {"abcdefghijklmnopabcdefghijklmnop", true, true}}}),
     {"Using hardcoded browser list (15 browsers)"}},
    {"EnabledOrphanKeptDisabledOrphanDropped", {},
     encodeBrowserInfoList({orphan("org.example.Kept", true), orphan("org.example.Dropped", false)}), {},
     QList<BrowserInfo>(knownBrowsers()) << orphan("org.example.Kept", true), {"Using hardcoded browser list (15 browsers)"}},
    {"DuplicateIdsFirstSuppliesSettings", {},
     R"([{"id":"com.brave.Browser","name":"Brave","nativeMessagingPath":"x","extensionId":"first","isEnabled":false},
         {"id":"com.brave.Browser","name":"Brave","nativeMessagingPath":"x","extensionId":"second","isEnabled":true},
         {"id":"org.example.Twice","name":"Twice","nativeMessagingPath":"t","isEnabled":true},
         {"id":"org.example.Twice","name":"Twice again","nativeMessagingPath":"t2","isEnabled":true}])",
     {},
     catalogueWith({{"com.brave.Browser", {"first", false, false}}})
         << BrowserInfo{"org.example.Twice", "Twice", "t", std::nullopt, true, false, "Twice"},
     {"Using hardcoded browser list (15 browsers)"}},
    {"MissingOptionalKeysReadAsDefaults", {},
     R"([{"id":"com.vivaldi.Vivaldi","name":"Vivaldi","nativeMessagingPath":"v","isEnabled":true,"extensionId":null,"combineAllWindows":null}])",
     {}, catalogueWith({{"com.vivaldi.Vivaldi", {std::nullopt, true, false}}}), {"Using hardcoded browser list (15 browsers)"}},
    {"MissingRequiredKeyRejectsWholeFile", {},
     R"([{"id":"com.vivaldi.Vivaldi","name":"Vivaldi","nativeMessagingPath":"v","isEnabled":true},
         {"id":"org.chromium.Chromium","name":"Chromium","nativeMessagingPath":"c"}])",
     {}, knownBrowsers(),
     {"Using hardcoded browser list (15 browsers)",
      "Could not read settings file <vexlo>/browser_config.json: entry 2 is not a valid browser setting (kept as "
      "<vexlo>/browser_config.json.corrupt at the next save)"}},
    {"WrongTypeRejectsWholeFile", {},
     R"([{"id":"com.vivaldi.Vivaldi","name":"Vivaldi","nativeMessagingPath":"v","isEnabled":"yes"}])", {}, knownBrowsers(),
     {"Using hardcoded browser list (15 browsers)",
      "Could not read settings file <vexlo>/browser_config.json: entry 1 is not a valid browser setting (kept as "
      "<vexlo>/browser_config.json.corrupt at the next save)"}},
    // The remote list's rule holds for the user's file too: a path that
    // leaves the config folder spoils the document.
    {"EscapingPathRejectsWholeFile", {},
     R"([{"id":"org.example.Evil","name":"Evil","nativeMessagingPath":"../../x","isEnabled":true}])", {}, knownBrowsers(),
     {"Using hardcoded browser list (15 browsers)",
      "Could not read settings file <vexlo>/browser_config.json: entry 1 is not a valid browser setting (kept as "
      "<vexlo>/browser_config.json.corrupt at the next save)"}},
    // Names are shown and desktop-entry ids become file names: each has its rule.
    {"AppNameWithAPathRejectsWholeFile", {},
     R"([{"id":"org.example.Evil","name":"Evil","nativeMessagingPath":"e","appName":"../../../elsewhere/evil","isEnabled":true}])",
     {}, knownBrowsers(), {"Using hardcoded browser list (15 browsers)", rejectedSettingsLine}},
    {"NameWithALineBreakRejectsWholeFile", {},
     R"([{"id":"org.example.Evil","name":"Evil\nUsing hardcoded","nativeMessagingPath":"e","isEnabled":true}])", {},
     knownBrowsers(), {"Using hardcoded browser list (15 browsers)", rejectedSettingsLine}},
    {"OverlongNameRejectsWholeFile", {},
     "[{\"id\":\"org.example.Long\",\"name\":\"" + QByteArray(65, 'n') + "\",\"nativeMessagingPath\":\"e\",\"isEnabled\":true}]",
     {}, knownBrowsers(), {"Using hardcoded browser list (15 browsers)", rejectedSettingsLine}},
    {"MarkupInANameIsJustText", {},
     R"([{"id":"org.example.Odd","name":"<b>Odd</b>","nativeMessagingPath":"o","appName":"odd","isEnabled":true}])", {},
     QList<BrowserInfo>(knownBrowsers()) << BrowserInfo{"org.example.Odd", "<b>Odd</b>", "o", std::nullopt, true, false, "odd"},
     {"Using hardcoded browser list (15 browsers)"}},
    {"ManyEnabledOrphansKeptUpToALimit", {}, encodeBrowserInfoList(orphans(40)), {},
     QList<BrowserInfo>(knownBrowsers()) << orphans(32),
     {"Using hardcoded browser list (15 browsers)",
      "Ignored 8 enabled browsers of <vexlo>/browser_config.json that are not in the browser list (at most 32 are kept)"}},
    {"CacheWithAPathAsAppNameFallsBackToCatalogue",
     R"([{"id":"a.one","name":"One","appName":"../../../elsewhere/evil","nativeMessagingPath":"one/N"}])", {}, {},
     knownBrowsers(), {"Using hardcoded browser list (15 browsers)"}},
    {"EmptyCacheLeavesOnlyEnabledOrphans", "[]",
     R"([{"id":"org.chromium.Chromium","name":"Chromium","nativeMessagingPath":"c","isEnabled":true}])", {},
     {BrowserInfo{"org.chromium.Chromium", "Chromium", "c", std::nullopt, true, false, "Chromium"}},
     {"Using cached remote browser list (0 browsers)"}},
    {"CacheReplacesCatalogue", twoDefinitions, {}, {}, twoDefinitionsBase(), {"Using cached remote browser list (2 browsers)"}},
    {"InvalidCacheFallsBackToCatalogue",
     R"([{"id":"a.one","name":"One","appName":"one","nativeMessagingPath":"one/../../NativeMessagingHosts"}])", {}, {},
     knownBrowsers(), {"Using hardcoded browser list (15 browsers)"}},
    {"LegacyFileMigrated", {}, {}, chromiumSettings,
     catalogueWith({{"org.chromium.Chromium", {"abcdefghijklmnopabcdefghijklmnop", true, true}}}),
     {"Migrated browsers.json to browser_config.json", "Using hardcoded browser list (15 browsers)"}},
    {"LegacyIgnoredBesideCurrentFile", {}, "[]", chromiumSettings, knownBrowsers(),
     {"Using hardcoded browser list (15 browsers)"}},
};

// Joins the temporary home and captured log of the fixture with one table row per test.
class MergeTest : public ConfigFixture, public ::testing::WithParamInterface<MergeCase> {};

} // namespace

// Plants the files of the row, starts a manager, then checks three results: the merged list, the
// exact log, and what start-up did to the files themselves.
TEST_P(MergeTest, LoadConfigMergesSettingsOverCatalogue)
{
    const MergeCase &row = GetParam();
    if (row.cache)
        writeVexloFile("browser_list_cache.json", *row.cache);
    if (row.settings)
        writeVexloFile("browser_config.json", *row.settings);
    if (row.legacy)
        writeVexloFile("browsers.json", *row.legacy);

    // The files have to be in place before this call, because the list and the log are checked
    // straight after it without a further load.
    const auto manager = makeManager();

    EXPECT_EQ(manager->browsers(), row.expected);
    QStringList lines = log.lines();
    // The config folder differs from run to run, so its path is replaced by the placeholder used
    // in the table before the lines are compared.
    lines.replaceInStrings(home.config() + QStringLiteral("/Vexlo"), QStringLiteral("<vexlo>"));
    EXPECT_EQ(lines, row.logLines);
    // Migration has to carry the old content over byte for byte and leave no browsers.json behind,
    // otherwise a later start would find two candidates.
    if (row.legacy && !row.settings) {
        EXPECT_EQ(readFile(vexloFile("browser_config.json")), *row.legacy);
        EXPECT_FALSE(QFile::exists(vexloFile("browsers.json")));
    } else if (row.legacy) {
        // With both files present the current one wins and neither is touched, so the old settings
        // are not lost.
        EXPECT_EQ(readFile(vexloFile("browsers.json")), *row.legacy);
        EXPECT_EQ(readFile(vexloFile("browser_config.json")), *row.settings);
    }
    // Start-up without any settings must not create the file. It first appears when something is
    // changed.
    if (!row.settings && !row.legacy)
        EXPECT_FALSE(QFile::exists(vexloFile("browser_config.json"))) << "nothing is written before a change";
}

INSTANTIATE_TEST_SUITE_P(Rows, MergeTest, ::testing::ValuesIn(mergeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- the remote browser list, fetched from a server on loopback ---

namespace {

// One answer of the server that must not replace the cached list.
struct RemoteCase {
    const char *name;
    int status;
    QByteArray body;
    // Used twice: as the prefix to wait for and then as an exact line of the log.
    QString logLine;
};

// Each body is refused as a whole, even when just one element is bad. The remote rules are
// stricter than those for the user's file in one point: appName is required here, whereas a
// settings entry without it takes its name instead. The Status404 row sends a perfectly valid
// list, so nothing but the status can be the reason for refusing it.
const RemoteCase rejectedLists[] = {
    {"PathWithLeadingSlash", 200,
     R"([{"id":"a","name":"A","appName":"a","nativeMessagingPath":"/etc/NativeMessagingHosts"}])",
     "Remote browser list was empty or invalid"},
    {"PathWithDotDotComponent", 200,
     R"([{"id":"a","name":"A","appName":"a","nativeMessagingPath":"a/../../NativeMessagingHosts"}])",
     "Remote browser list was empty or invalid"},
    {"EmptyPath", 200, R"([{"id":"a","name":"A","appName":"a","nativeMessagingPath":""}])",
     "Remote browser list was empty or invalid"},
    {"EmptyArray", 200, "[]", "Remote browser list was empty or invalid"},
    {"OneElementMissingAppName", 200,
     R"([{"id":"a","name":"A","appName":"a","nativeMessagingPath":"a/N"},{"id":"b","name":"B","nativeMessagingPath":"b/N"}])",
     "Remote browser list was empty or invalid"},
    {"AppNameWithAPath", 200, R"([{"id":"a","name":"A","appName":"../../../usr/share/applications/x","nativeMessagingPath":"a/N"}])",
     "Remote browser list was empty or invalid"},
    {"NameWithAControlCharacter", 200, R"([{"id":"a","name":"A\u0007","appName":"a","nativeMessagingPath":"a/N"}])",
     "Remote browser list was empty or invalid"},
    {"MoreEntriesThanAnyList", 200,
     [] {
         QByteArray list = "[";
         // The bound is inclusive, so i runs from 0 to 256 and yields 257 entries. Each is valid
         // by itself and has its own id, which leaves the number of entries as the reason for the
         // refusal. The comma goes before every element except the first.
         for (int i = 0; i <= 256; ++i)
             list += (i ? "," : "") + QByteArray(R"({"id":"a)") + QByteArray::number(i) + R"(","name":"A","appName":"a","nativeMessagingPath":"a/N"})";
         return list + "]";
     }(),
     "Remote browser list was empty or invalid"},
    {"NotJson", 200, "<html>", "Remote browser list was empty or invalid"},
    {"Status404", 404, twoDefinitions, "Failed to fetch remote browser list: unknown error"},
};

// Starts each test with a cache already on disk, so that a refused download can be told from an
// accepted one by looking at the file and the list.
class RemoteListTest : public ConfigFixture {
protected:
    // A valid list of one browser. As long as it is in force, browsers() has size 1 and its first
    // id is "old".
    static constexpr char previousCache[] = R"([{"id":"old","name":"Old","appName":"old","nativeMessagingPath":"old/N"}])";
    // Runs before the test body, and therefore before a manager can read the cache.
    void SetUp() override { writeVexloFile("browser_list_cache.json", previousCache); }
    // The download finishes at some later moment, so tests wait for its log line instead of a
    // fixed time. Assert the result: the checks that follow make sense only once the line is
    // there.
    bool waitForLine(const QString &prefix)
    {
        // The log is fetched anew on each poll. A matching line from earlier in the test counts
        // too, so wait for a prefix that has not been logged yet.
        return waitUntil([&] {
            const QStringList lines = log.lines();
            return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.startsWith(prefix); });
        });
    }
    // The real Qt client, in contrast to the recording one a plain makeManager() uses. As a
    // fixture member it outlives the manager, which is local to the test body.
    QtHttpClient client;
};

class RejectedListTest : public RemoteListTest, public ::testing::WithParamInterface<RemoteCase> {};

} // namespace

// Follows a good download through its two stages: the cache file is written first, and the list in
// memory changes later, when the scheduler runs its pending work.
TEST_F(RemoteListTest, GoodListIsCachedByteForByteAndReloadedOnMainQueue)
{
    LoopbackHttpServer server;
    // Set before the manager is made, since making it already starts the request.
    server.body = twoDefinitions;
    const auto manager = makeManager(&client, server.baseUrl());
    ASSERT_TRUE(waitForLine("Cached remote browser list"));

    // The manager is given just the base URL and adds the document's name itself.
    EXPECT_EQ(server.lastRequestLine, "GET /browsers.json HTTP/1.1");
    // The bytes received are stored, not a re-encoded list.
    EXPECT_EQ(readFile(vexloFile("browser_list_cache.json")), twoDefinitions);
    EXPECT_TRUE(log.lines().contains("Cached remote browser list (2 browsers)"));
    // At this point the file is new and the list is still the old one. A reload done directly in
    // the download's completion would fail here.
    EXPECT_EQ(manager->browsers().first().id, "old") << "the reload waits for the main queue";

    scheduler.runPending();
    EXPECT_EQ(manager->browsers(), twoDefinitionsBase());
    // The reload reads the cache and must not start another download, which would otherwise repeat
    // with every reload.
    EXPECT_EQ(server.requests, 1);
}

// The same download with a settings file present: definitions come from the new list, while the
// three user settings are laid over them again by the reload.
TEST_F(RemoteListTest, ReloadFromTheNewListKeepsTheUsersSettings)
{
    writeVexloFile("browser_config.json", chromiumSettings);
    LoopbackHttpServer server;
    server.body = twoDefinitions;
    const auto manager = makeManager(&client, server.baseUrl());
    ASSERT_TRUE(waitForLine("Cached remote browser list"));
    scheduler.runPending();

    QList<BrowserInfo> expected = twoDefinitionsBase();
    // Index 1 is Chromium in twoDefinitions. Its name stays "Chromium" although the settings file
    // says "Renamed".
    expected[1].extensionId = QStringLiteral("abcdefghijklmnopabcdefghijklmnop");
    expected[1].isEnabled = true;
    expected[1].combineAllWindows = true;
    EXPECT_EQ(manager->browsers(), expected);
}

// Runs a refused answer to its end and checks that file and list are both still the previous ones.
TEST_P(RejectedListTest, CacheStaysAsItWas)
{
    LoopbackHttpServer server;
    server.status = GetParam().status;
    server.body = GetParam().body;
    const auto manager = makeManager(&client, server.baseUrl());
    // The line also marks the end of the download, so the checks after it look at the final state
    // and not at one where the answer is still on its way.
    ASSERT_TRUE(waitForLine(GetParam().logLine)) << log.lines().join('\n').toStdString();
    // Gives a wrongly queued reload the chance to run, so that it would be caught by the checks
    // below.
    scheduler.runPending();
    EXPECT_TRUE(log.lines().contains(GetParam().logLine));
    EXPECT_EQ(readFile(vexloFile("browser_list_cache.json")), previousCache);
    // The single browser of previousCache. Falling back to the catalogue would give 15.
    EXPECT_EQ(manager->browsers().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, RejectedListTest, ::testing::ValuesIn(rejectedLists),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RemoteListTest, NetworkErrorLogsTheClientsDescription)
{
    // Obtains a port on which nobody listens: the system picks a free one for port 0, and the
    // probe gives it up again at the end of the inner scope, so connecting to it is refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    const auto manager = makeManager(&client, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)));
    // Waits for the prefix alone and compares the full text afterwards, so a different error text
    // fails at once with the log shown.
    ASSERT_TRUE(waitForLine("Failed to fetch remote browser list: "));
    const QStringList lines = log.lines();
    EXPECT_TRUE(lines.contains("Failed to fetch remote browser list: Connection refused")) << lines.join('\n').toStdString();
    EXPECT_EQ(readFile(vexloFile("browser_list_cache.json")), previousCache);
}

TEST_F(RemoteListTest, OversizedDocumentIsCutOff)
{
    // Accepts at most 64 bytes of body. It is declared before the manager so that it is destroyed
    // after it.
    QtHttpClient smallClient(64);
    LoopbackHttpServer server;
    server.body = twoDefinitions;
    // Guards the test itself: if twoDefinitions ever shrank to 64 bytes or fewer, the limit would
    // no longer be exercised.
    ASSERT_GT(server.body.size(), 64);
    const auto manager = makeManager(&smallClient, server.baseUrl());
    ASSERT_TRUE(waitForLine("Failed to fetch remote browser list: "));
    // A body over the limit counts as a failed fetch, not as an invalid list, and the part already
    // received never reaches the cache.
    EXPECT_TRUE(log.lines().contains("Failed to fetch remote browser list: response body too large"));
    EXPECT_EQ(readFile(vexloFile("browser_list_cache.json")), previousCache);
}

TEST_F(ConfigFixture, ManagerGoneBeforeTheDownloadEndsIsNotTouched)
{
    // Uses the fixture's recording client, which holds the completion until the test calls it.
    // This makes the order of destruction and answer exact.
    auto manager = makeManager();
    ASSERT_EQ(http.requests.size(), 1);
    // Destroys the manager while its request is still open.
    manager.reset();
    // A good list arrives too late. The completion must cope with its manager being gone, neither
    // writing the cache nor queueing a reload that would touch it.
    http.requests.first().completion(HttpResponse{200, twoDefinitions, {}});
    scheduler.runPending();
    EXPECT_FALSE(QFile::exists(vexloFile("browser_list_cache.json")));
    // A valid answer with status 200 is still logged as a failure here, with the same text as a
    // 404.
    EXPECT_TRUE(log.lines().contains("Failed to fetch remote browser list: unknown error"));
}

// --- changes through the manager ---

TEST_F(ConfigFixture, EnableSavesSettingsAndRewritesManifests)
{
    const auto manager = makeManager();
    int published = 0;
    // Counts the signal, which must have been emitted by the time the changing call returns, as
    // there is no event loop run in between.
    QObject::connect(manager.get(), &BrowserConfigManager::browsersChanged, [&] { ++published; });

    manager->enableBrowser(QStringLiteral("org.chromium.Chromium"));
    EXPECT_EQ(published, 1);
    EXPECT_EQ(manager->enabledBundleIds(), QSet<QString>{"org.chromium.Chromium"});
    const QByteArray saved = readFile(vexloFile("browser_config.json"));
    EXPECT_FALSE(saved.contains('\n')) << "compact";
    // The file holds the full merged list, not just the changed browser, so decoding it gives back
    // exactly what the manager has in memory.
    EXPECT_EQ(decodeBrowserInfoList(saved), manager->browsers());
    // The manifest path is the config folder plus the browser's nativeMessagingPath.
    EXPECT_TRUE(QFile::exists(home.config() + "/chromium/NativeMessagingHosts/com.vexlo.native.json"));

    // Same value again still saves and rewrites.
    QFile::remove(vexloFile("browser_config.json"));
    manager->enableBrowser(QStringLiteral("org.chromium.Chromium"));
    EXPECT_EQ(published, 2);
    EXPECT_TRUE(QFile::exists(vexloFile("browser_config.json")));

    // Set before disabling, to show below that disabling a browser leaves its other settings
    // alone.
    manager->setCombineWindows(QStringLiteral("org.chromium.Chromium"), true);
    manager->disableBrowser(QStringLiteral("org.chromium.Chromium"));
    EXPECT_TRUE(manager->enabledBundleIds().isEmpty());
    // Disabling removes the manifest as well as clearing the flag.
    EXPECT_FALSE(QFile::exists(home.config() + "/chromium/NativeMessagingHosts/com.vexlo.native.json"));

    // A fresh process reads back what was saved.
    const auto reread = makeManager();
    EXPECT_EQ(reread->browsers(), manager->browsers());
    // Index 9 is Chromium. Its setting survives although it is disabled, because the catalogue
    // knows it; a disabled browser outside the catalogue would be dropped on this reload.
    EXPECT_TRUE(reread->browsers()[9].combineAllWindows);
}

TEST_F(ConfigFixture, UnknownIdChangesNothing)
{
    const auto manager = makeManager();
    // Drops the start-up lines, so that the empty log at the end speaks for the two calls alone.
    log.clear();
    manager->enableBrowser(QStringLiteral("org.example.Nothing"));
    manager->setCombineWindows(QStringLiteral("org.chromium.chromium"), true); // ids are case-sensitive
    EXPECT_FALSE(QFile::exists(vexloFile("browser_config.json")));
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(ConfigFixture, InstalledBrowsersFollowTheTwoDesktopEntryFolders)
{
    // Chromium has an entry in both folders and Brave in just the user's, which covers both the
    // precedence and the fallback.
    for (const char *path : {"system-apps/chromium.desktop", "user-apps/chromium.desktop", "user-apps/brave-browser.desktop"}) {
        QDir().mkpath(QFileInfo(home.file(path)).path());
        // Opening for writing creates an empty file, and the temporary closes it at once. The
        // lookup goes by the file's name, so no content is needed.
        QFile(home.file(path)).open(QIODevice::WriteOnly);
    }
    const auto manager = makeManager();
    QStringList ids;
    for (const BrowserInfo &b : manager->installedBrowsers())
        ids << b.id;
    // Listed in catalogue order, not in the order the files were made, and Chromium appears once
    // in spite of its two entries.
    EXPECT_EQ(ids, (QStringList{"com.brave.Browser", "org.chromium.Chromium"}));
    // The system folder wins when both have the entry.
    EXPECT_EQ(manager->appPath(manager->browsers()[9]), home.file("system-apps/chromium.desktop"));
    EXPECT_EQ(manager->appPath(manager->browsers()[3]), home.file("user-apps/brave-browser.desktop"));
    EXPECT_FALSE(manager->isInstalled(manager->browsers()[0]));

    // An appName that is no entry id finds nothing, whatever lies where it points.
    QFile(home.file("elsewhere.desktop")).open(QIODevice::WriteOnly);
    BrowserInfo escaping = manager->browsers()[9];
    // From system-apps, "../elsewhere" and "../user-apps/chromium" lead to files that do exist.
    // Their being found missing therefore shows that the name is checked before a path is built
    // from it.
    for (const char *appName : {"../elsewhere", "../user-apps/chromium", "/user-apps/chromium", ".hidden", "", "Brave Browser"}) {
        escaping.appName = QString::fromLatin1(appName);
        EXPECT_FALSE(manager->appPath(escaping)) << appName;
    }
}

// Entries the distributions name their own way count as the browser's.
TEST_F(ConfigFixture, TheDistributionsOwnDesktopEntriesCountAsInstalled)
{
    // Made before any entry exists. The lookups below must hence go to the disk each time; a list
    // of installed browsers remembered from start-up would fail.
    const auto manager = makeManager();
    // Returns a copy of the entry with this id. The search result is dereferenced unchecked, so
    // the rows may name only ids of the catalogue.
    const auto browser = [&manager](const char *id) {
        return *std::find_if(manager->browsers().cbegin(), manager->browsers().cend(),
                             [id](const BrowserInfo &b) { return b.id == QLatin1String(id); });
    };
    const std::pair<const char *, const char *> rows[] = {
        {"chromium-browser", "org.chromium.Chromium"},          // Fedora, openSUSE, Ubuntu's old package
        {"chromium-browser-chromium", "org.chromium.Chromium"}, // Gentoo
        {"google-chrome-beta", "com.google.Chrome.beta"},
    };
    QDir().mkpath(home.file("user-apps"));
    for (const auto &[entry, id] : rows) {
        const QString path = home.file(QStringLiteral("user-apps/%1.desktop").arg(QLatin1String(entry)));
        // Shows that the entry made next is what turns the answer, and not something left over.
        EXPECT_FALSE(manager->isInstalled(browser(id))) << entry;
        QFile(path).open(QIODevice::WriteOnly);
        EXPECT_EQ(manager->appPath(browser(id)), path) << entry;
        // Two rows belong to Chromium, so the first entry has to go before the second row can
        // start from "not installed".
        QFile::remove(path);
    }
}

// Every install the identity table knows belongs to a browser of the
// catalogue, under a desktop-entry id.
TEST(Catalogue, KnowsEveryBrowserOfTheIdentityTable)
{
    // Keeps two tables in step: a browser added to the identity table without a catalogue entry,
    // or with a desktop entry that is not a valid id, fails here and names its package.
    for (const BrowserInstall &install : browserInstalls()) {
        EXPECT_TRUE(std::any_of(knownBrowsers().cbegin(), knownBrowsers().cend(),
                                [&install](const BrowserInfo &b) { return b.id == QLatin1String(install.bundleId); }))
            << install.package;
        EXPECT_TRUE(isDesktopEntryId(QString::fromLatin1(install.desktopEntry))) << install.package;
    }
}

// A browser in a Snap or Flatpak is found by the desktop entry its tool
// exports, never offered as installed.
TEST_F(ConfigFixture, BrowsersInASandboxAreFoundWhereTheirToolsExportThem)
{
    for (const char *path : {"sandbox-apps/Flatpak/org.chromium.Chromium.desktop", "sandbox-apps/Snap/brave_brave.desktop",
                             "sandbox-apps/Flatpak/org.mozilla.firefox.desktop", "sandbox-apps/Snap/chromium.desktop"}) {
        QDir().mkpath(QFileInfo(home.file(path)).path());
        QFile(home.file(path)).open(QIODevice::WriteOnly);
    }
    const auto manager = makeManager();
    // Of the four files planted, the first two give a result. Firefox is not in the catalogue, and
    // the chromium.desktop in the Snap folder does not alter Chromium's Flatpak result. The list
    // is in catalogue order, Brave before Chromium.
    EXPECT_EQ(manager->sandboxedBrowsers(),
              (QList<BrowserConfigManager::SandboxedBrowser>{{"com.brave.Browser", "Brave", Sandbox::Snap},
                                                             {"org.chromium.Chromium", "Chromium", Sandbox::Flatpak}}));
    // The same browsers must stay out of the installed list, which is taken from the other two
    // folders.
    EXPECT_TRUE(manager->installedBrowsers().isEmpty());
}

// --- what else may sit at a settings file's path ---

namespace {

// One thing found at the path of a settings file, with the reason expected in the log and what the
// next save does with it.
struct HostileSettingsCase {
    const char *name;
    const char *file;                 // browser_config.json or shortcuts.json
    // Called with the full path once the folder exists and before a manager is made.
    std::function<void(const QString &path)> plant;
    QString reason;                   // after "Could not read settings file <path>: "; empty: read fine
    bool keptAsCorrupt = true;        // the thing at the path is moved aside at the save
};

// Creates or truncates the file and closes it on return, so a manager made afterwards sees all the
// bytes. The ASSERT ends just this helper, not the calling test.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Both shortcuts are complete, as the reader demands. The key code 49 of tabSwitch is what the
// test looks for to see that the file was really read.
const QByteArray goodShortcuts = R"({"tabSwitch":{"keyCode":49,"modifiers":524288},"copyUrl":{"keyCode":8,"modifiers":1179648}})";

std::vector<HostileSettingsCase> hostileSettingsCases()
{
    // Opening a pipe without a writer for reading normally blocks, so a reader that does not check
    // the file type first would hang here instead of failing.
    const auto fifo = [](const QString &path) { ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0); };
    const auto bigger = [](const QString &path) {
        writeBytes(path, "[");
        // Extends the file to 50,000,000 bytes without writing them; the added range reads as
        // zeros. The expected reason is the size, not a JSON error.
        ASSERT_EQ(::truncate(path.toLocal8Bit().constData(), 50 * 1000 * 1000), 0);
    };
    return {
        {"ConfigFifo", "browser_config.json", fifo, "not a regular file"},
        {"ShortcutsFifo", "shortcuts.json", fifo, "not a regular file"},
        {"Config50MB", "browser_config.json", bigger, "larger than 1048576 bytes"},
        {"ConfigTrailingComma", "browser_config.json",
         [](const QString &path) {
             // The document is 87 bytes long: the stray comma is the 86th and the closing bracket
             // the 87th. The parser reports the position after the bracket, hence offset 87.
             writeBytes(path, R"([{"id":"org.chromium.Chromium","name":"C","nativeMessagingPath":"c","isEnabled":true},])");
         },
         "object is missing after a comma at offset 87"},
        {"ShortcutsNotAnObject", "shortcuts.json", [](const QString &path) { writeBytes(path, "[1]"); }, "not a JSON object"},
        {"ShortcutsHalfFile", "shortcuts.json", [](const QString &path) { writeBytes(path, R"({"tabSwitch":{"keyCode":49,"modifiers":524288}})"); },
         "\"tabSwitch\" and \"copyUrl\" must both hold a keyCode and modifiers"},
        {"ConfigFolderAtThePath", "browser_config.json", [](const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); },
         "not a regular file"},
        // Dotfile managers link settings into place: read through the link,
        // and saved where the link points.
        {"ShortcutsLinkedFromElsewhere", "shortcuts.json",
         [](const QString &path) {
             // The real file lies beside the link under another name, so the test can check both
             // the link and its target after the save.
             writeBytes(path + ".target", goodShortcuts);
             ASSERT_TRUE(QFile::link(path + ".target", path));
         },
         {}, false},
    };
}

class HostileSettingsTest : public ConfigFixture, public ::testing::WithParamInterface<HostileSettingsCase> {};

} // namespace

// Plants the row's object, loads, saves, and loads again. The bad file must be reported at load,
// left alone until the save, and then moved aside whole instead of being overwritten.
TEST_P(HostileSettingsTest, UnreadableFileIsLoggedAndKeptBesideTheFirstSave)
{
    const HostileSettingsCase &row = GetParam();
    const QString path = vexloFile(row.file);
    // The folder is normally made by the first save, but the object has to be planted before that.
    QDir().mkpath(home.config() + QStringLiteral("/Vexlo"));
    row.plant(path);
    // lstat describes the object at the path itself, so for a link it is the link and not its
    // target. It also works on a pipe without opening it.
    struct stat before {};
    ASSERT_EQ(::lstat(path.toLocal8Bit().constData(), &before), 0);

    const auto manager = makeManager();
    const QString line = QStringLiteral("Could not read settings file ") + path + QStringLiteral(": ") + row.reason
                         + QStringLiteral(" (kept as ") + path + QStringLiteral(".corrupt at the next save)");
    // Works in both directions: with a reason the line must be there, and for the readable linked
    // file no such line may appear.
    EXPECT_EQ(log.lines().contains(line), !row.reason.isEmpty()) << log.lines().join('\n').toStdString();
    if (row.reason.isEmpty()) {
        EXPECT_EQ(manager->shortcuts().tabSwitch.keyCode, 49);
    }

    log.clear();
    // Picks the change that writes the file under test. Saving the other one would leave the bad
    // file where it is.
    if (QString::fromLatin1(row.file) == QLatin1String("shortcuts.json"))
        manager->saveShortcuts();
    else
        manager->enableBrowser(QStringLiteral("org.chromium.Chromium"));

    struct stat aside {};
    const bool moved = ::lstat((path + ".corrupt").toLocal8Bit().constData(), &aside) == 0;
    EXPECT_EQ(moved, row.keptAsCorrupt);
    if (moved) {
        // An equal inode number means the object was renamed, not copied. That is the way to keep
        // a pipe, a folder or a 50 MB file without reading it.
        EXPECT_EQ(aside.st_ino, before.st_ino) << "the very file, untouched";
        EXPECT_TRUE(log.lines().contains(QStringLiteral("Kept the unreadable settings file as ") + path + ".corrupt"));
    }
    // The save itself went through, to a regular file (or the link's target).
    const auto reread = makeManager();
    // The second manager reads from disk what the first has in memory, which proves that the new
    // file is complete and readable.
    EXPECT_EQ(reread->shortcuts(), manager->shortcuts());
    EXPECT_EQ(reread->browsers(), manager->browsers());
    if (!row.keptAsCorrupt) {
        // Replacing the path by a rename would turn the link into a plain file and cut it off from
        // its target. The save has to write through it.
        EXPECT_TRUE(QFileInfo(path).isSymLink());
        EXPECT_EQ(readFile(path + ".target"), encodeShortcuts(manager->shortcuts()));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileSettingsTest, ::testing::ValuesIn(hostileSettingsCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// One file kept aside per process: a second bad file in the same run is
// overwritten, so a flood of them cannot fill the folder.
TEST_F(ConfigFixture, CorruptCopyIsMadeOncePerProcess)
{
    writeVexloFile("browser_config.json", "first bad");
    const auto manager = makeManager();
    // The first change is what moves the bad file aside; loading alone leaves it in place.
    manager->enableBrowser(QStringLiteral("org.chromium.Chromium"));
    EXPECT_EQ(readFile(vexloFile("browser_config.json.corrupt")), "first bad");
    writeVexloFile("browser_config.json", "second bad");
    // Reads the second bad file in the same process, so the manager again has an unreadable file
    // to deal with at its next save.
    manager->loadConfig();
    manager->enableBrowser(QStringLiteral("org.chromium.Chromium"));
    // The copy from the first time is not replaced, and "second bad" is gone, written over by the
    // save.
    EXPECT_EQ(readFile(vexloFile("browser_config.json.corrupt")), "first bad");
    EXPECT_EQ(makeManager()->enabledBundleIds(), QSet<QString>{"org.chromium.Chromium"});
}

// An unreadable file that cannot be moved aside (something already stands
// at its ".corrupt", a folder that cannot be written) is not saved over and
// not said to be kept; the first save after that can move it goes through.
TEST_F(ConfigFixture, UnreadableFileThatCannotBeMovedAsideIsNotSavedOver)
{
    writeVexloFile("browser_config.json", "unreadable");
    const QString aside = vexloFile("browser_config.json.corrupt");
    // A file cannot be renamed onto a folder, so this blocks the move whatever rights the test
    // runs with.
    ASSERT_TRUE(QDir().mkpath(aside + "/in-the-way"));
    const auto manager = makeManager();
    log.clear();

    // The change is made in memory but must not reach the disk, as saving would destroy the sole
    // copy of the unreadable file.
    manager->enableBrowser(QStringLiteral("org.chromium.Chromium"));
    EXPECT_EQ(readFile(vexloFile("browser_config.json")), "unreadable");
    EXPECT_FALSE(log.lines().contains(QStringLiteral("Kept the unreadable settings file as ") + aside));
    EXPECT_TRUE(log.lines().join('\n').contains(QStringLiteral("Could not keep the unreadable settings file ")))
        << log.lines().join('\n').toStdString();
    // The failure is also offered to the caller as text, since a user does not see the log.
    EXPECT_TRUE(manager->settingsProblem().startsWith(QStringLiteral("Settings cannot be saved"))) << manager->settingsProblem().toStdString();

    ASSERT_TRUE(QDir(aside).removeRecursively());
    // Repeating the same change is enough: an unchanged value still triggers a save, and that save
    // tries the move again.
    manager->enableBrowser(QStringLiteral("org.chromium.Chromium"));
    EXPECT_EQ(readFile(aside), "unreadable");
    EXPECT_TRUE(log.lines().contains(QStringLiteral("Kept the unreadable settings file as ") + aside));
    // The problem text has to clear itself once a save succeeds, or an outdated warning would
    // stay.
    EXPECT_TRUE(manager->settingsProblem().isEmpty());
    EXPECT_EQ(makeManager()->enabledBundleIds(), QSet<QString>{"org.chromium.Chromium"});
}

// Entries that reach the manifest writer from any list are held to the same
// rule before a path is built from them.
TEST_F(ConfigFixture, ManifestsNeverLeaveTheConfigFolder)
{
    // One path climbs out of the folder and one is absolute. The second entry is disabled, which
    // shows that the check also comes before the removal of a manifest, not just before writing
    // one.
    QList<BrowserInfo> browsers{BrowserInfo{"a", "Up", "../../x", std::nullopt, true, false, "a"},
                                BrowserInfo{"b", "Root", "/tmp/x", std::nullopt, false, false, "b"},
                                BrowserInfo{"c", "Fine", "c/NativeMessagingHosts", std::nullopt, true, false, "c"}};
    // Called directly, without the decoder that would have refused these paths earlier, so the
    // writer's own check is what is tested.
    writeManifests(browsers, home.config(), QStringLiteral("/opt/vexlo"));
    EXPECT_FALSE(QFile::exists(home.config() + "/../../x/com.vexlo.native.json"));
    // A bad entry is skipped by itself; the good one after it still gets its manifest.
    EXPECT_TRUE(QFile::exists(home.config() + "/c/NativeMessagingHosts/com.vexlo.native.json"));
    EXPECT_TRUE(log.lines().contains("Skipped manifest for Up: unsafe path ../../x"));
    EXPECT_TRUE(log.lines().contains("Skipped manifest for Root: unsafe path /tmp/x"));
}

// A save killed between its temporary and its rename leaves the temporary;
// the next save of that file removes it.
TEST_F(ConfigFixture, NextSaveRemovesStaleTemporaries)
{
    QDir().mkpath(home.config() + QStringLiteral("/Vexlo"));
    // Gets the number of a process that has surely ended. waitpid matters: until the child is
    // reaped its number still counts as in use. _exit leaves without running the exit handlers or
    // flushing the buffers copied from the test process.
    const pid_t dead = [] {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    // The name carries the writer's process number and then a random part. The number of an ended
    // process is what marks the file as left over.
    const QString stale = vexloFile(QStringLiteral("shortcuts.json.tmp-%1-Xy12Ab").arg(dead));
    writeBytes(stale, "half");
    const auto manager = makeManager();
    manager->saveShortcuts();
    EXPECT_FALSE(QFile::exists(stale));
    // Just the saved file remains: the old temporary is gone and the new save has left none of its
    // own.
    EXPECT_EQ(QDir(home.config() + "/Vexlo").entryList(QDir::Files), QStringList{"shortcuts.json"});
}
