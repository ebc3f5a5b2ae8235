// SPDX-License-Identifier: MIT
// Native messaging host manifests written and removed by the manager.
#include "ConfigFixture.h"

#include "config/NativeHostManifest.h"

#include <QJsonArray>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// Both origins are compared as exact strings, including the trailing slash, and in this order:
// published first, then bundled.
const QString published = QStringLiteral("chrome-extension://ndcfkgpmaohbjelinkcgfpahbmdoelji/");
// extension/ loaded unpacked; the id follows from the key in its manifest.
const QString bundled = QStringLiteral("chrome-extension://hnmnggmoibpopehdkjaajimboklgidha/");

class ManifestTest : public ConfigFixture {
protected:
    // `folder` is relative to the config folder and includes NativeMessagingHosts, because
    // browsers nest that folder at different depths.
    QString manifestFor(const char *folder) const
    {
        return home.config() + QLatin1Char('/') + QLatin1String(folder) + QStringLiteral("/com.vexlo.native.json");
    }
    // A missing or broken manifest yields an empty object, so looking up a key in it fails the
    // comparison and does not stop the test.
    QJsonObject readManifest(const char *folder) const
    {
        return QJsonDocument::fromJson(readFile(manifestFor(folder))).object();
    }
    // Entry 9 of the catalogue has to be Chromium, since the tests using this file enable
    // org.chromium.Chromium or expect its manifest. Reordering the catalogue breaks them. The text
    // "<absent>" stands for an optional without a value, which is a different case from an empty
    // id.
    void writeSettings(const QString &chromiumExtensionId)
    {
        QList<BrowserInfo> saved{knownBrowsers()[9]};
        saved[0].extensionId = chromiumExtensionId;
        if (chromiumExtensionId == "<absent>")
            saved[0].extensionId.reset();
        writeVexloFile("browser_config.json", encodeBrowserInfoList(saved));
    }
};

} // namespace

// The two built-in origins are written whatever the setting holds. An id equal to one of them adds
// nothing, so the list has no duplicates, while an unknown id such as
// "abcdefghijklmnopabcdefghijklmnop" is appended as a third origin.
TEST_F(ManifestTest, AllowedOriginsFollowTheExtensionId)
{
    struct Row {
        const char *name;
        QString extensionId;
        QJsonArray origins;
    } rows[] = {
        {"absent", "<absent>", {published, bundled}},
        {"empty", "", {published, bundled}},
        {"the published id", "ndcfkgpmaohbjelinkcgfpahbmdoelji", {published, bundled}},
        {"the bundled copy's id", "hnmnggmoibpopehdkjaajimboklgidha", {published, bundled}},
        {"another unpacked copy", "abcdefghijklmnopabcdefghijklmnop",
         {published, bundled, "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}},
    };
    for (const Row &row : rows) {
        // The settings are on disk before the manager is built, so it can start from this row's
        // id. Clearing the log afterwards leaves just the lines that enabling produces.
        writeSettings(row.extensionId);
        const auto manager = makeManager();
        log.clear();
        manager->enableBrowser("org.chromium.Chromium");

        const QByteArray bytes = readFile(manifestFor("chromium/NativeMessagingHosts"));
        // Parsing discards the layout, so the four-space indentation has to be checked on the raw
        // bytes.
        EXPECT_TRUE(bytes.contains("{\n    \"")) << row.name << ": pretty-printed";
        EXPECT_EQ(QJsonDocument::fromJson(bytes).object(),
                  (QJsonObject{{"name", "com.vexlo.native"},
                               {"description", "Vexlo Native Helper"},
                               {"path", "/opt/vexlo/bin/vexlo"},
                               {"type", "stdio"},
                               {"allowed_origins", row.origins}}))
            << row.name;
        EXPECT_EQ(log.lines(), (QStringList{"Using actual binary path for manifest: /opt/vexlo/bin/vexlo",
                                            "Created manifest for Chromium at " + manifestFor("chromium/NativeMessagingHosts")}))
            << row.name;
    }
}

// Three files are in play: our manifest in Brave's folder, which must go, another program's
// manifest beside it, and one with our file name in a folder that belongs to no known browser. The
// last two must survive.
TEST_F(ManifestTest, DisablingRemovesOnlyOurManifest)
{
    const auto manager = makeManager();
    manager->enableBrowser("com.brave.Browser");
    const QString other = home.config() + "/BraveSoftware/Brave-Browser/NativeMessagingHosts/org.other.host.json";
    // Opening a temporary QFile for writing creates an empty file, and its destructor closes it at
    // the end of the statement. The test checks for existence alone, so no content is needed.
    QFile(other).open(QIODevice::WriteOnly);
    // A Vexlo manifest where no catalogue browser keeps its hosts stays too.
    QDir().mkpath(home.config() + "/unlisted/NativeMessagingHosts");
    QFile(home.config() + "/unlisted/NativeMessagingHosts/com.vexlo.native.json").open(QIODevice::WriteOnly);

    log.clear();
    manager->disableBrowser("com.brave.Browser");
    EXPECT_FALSE(QFile::exists(manifestFor("BraveSoftware/Brave-Browser/NativeMessagingHosts")));
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_TRUE(QFile::exists(home.config() + "/unlisted/NativeMessagingHosts/com.vexlo.native.json"));
    // The program path is logged even though no browser is left to write a manifest for. The
    // deletion itself adds no line.
    EXPECT_EQ(log.lines(), QStringList{"Using actual binary path for manifest: /opt/vexlo/bin/vexlo"});

    // Disabling again, with nothing left to delete, is silent.
    log.clear();
    manager->disableBrowser("com.brave.Browser");
    EXPECT_EQ(log.lines(), QStringList{"Using actual binary path for manifest: /opt/vexlo/bin/vexlo"});
}

// A change to one browser's settings writes the manifests of the enabled ones again. That is how a
// new program path reaches Chrome's manifest here, although the call concerns Thorium.
TEST_F(ManifestTest, EveryEnabledBrowserIsWrittenInstalledOrNotWithTheRunningPath)
{
    const auto manager = makeManager();
    // This is a precondition: if the browser counted as installed, the test would no longer show
    // that manifests are written without an installation.
    ASSERT_FALSE(manager->isInstalled(manager->browsers()[0]));
    manager->enableBrowser("com.google.Chrome");
    // Chrome's manifest still names /opt/vexlo/bin/vexlo at this point, so finding /moved/vexlo in
    // it later proves that it was rewritten.
    executable = QStringLiteral("/moved/vexlo");
    log.clear();
    manager->setCombineWindows("org.chromium.Thorium", true);

    EXPECT_EQ(readManifest("google-chrome/NativeMessagingHosts").value("path"), "/moved/vexlo");
    EXPECT_FALSE(QFile::exists(manifestFor("thorium/NativeMessagingHosts"))) << "combining does not enable";
    EXPECT_EQ(log.lines(), (QStringList{"Using actual binary path for manifest: /moved/vexlo",
                                        "Created manifest for Google Chrome at " + manifestFor("google-chrome/NativeMessagingHosts")}));
}

TEST_F(ManifestTest, WithoutAnExecutablePathTheFallbackIsUsed)
{
    // With no value here the manager cannot learn its own path and writes /usr/bin/vexlo instead.
    executable.reset();
    const auto manager = makeManager();
    manager->enableBrowser("com.vivaldi.Vivaldi");
    EXPECT_EQ(readManifest("vivaldi/NativeMessagingHosts").value("path"), "/usr/bin/vexlo");
    // Takes the second line alone. The wording of the line before it and of those after it is left
    // open.
    EXPECT_EQ(log.lines().mid(1, 1), QStringList{"Using fallback binary path for manifest: /usr/bin/vexlo"});
}

// Opening the setup window repairs what a move of the program broke, and
// only that: each row is the Chromium manifest found at that moment.
TEST_F(ManifestTest, ManifestsNamingAGoneProgramAreRewrittenForEnabledBrowsers)
{
    const QString folder = "chromium/NativeMessagingHosts";
    const QString manifest = manifestFor("chromium/NativeMessagingHosts");
    const QString program = home.file("installed/vexlo");
    const QString notRunnable = home.file("installed/notes.txt");
    QDir().mkpath(home.file("installed"));
    QFile(program).open(QIODevice::WriteOnly);
    // The owner's execute bit is what separates this file from notes.txt, as both are empty. The
    // check is on the file's properties and the program is not started.
    QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile(notRunnable).open(QIODevice::WriteOnly);
    // Leaves out the description and the allowed origins, so a rewritten manifest can be told from
    // the one found, whatever path it named.
    const auto naming = [](const QString &path) {
        return QJsonDocument(QJsonObject{{"name", "com.vexlo.native"}, {"path", path}, {"type", "stdio"}}).toJson();
    };

    // A rewrite needs an enabled browser, an existing manifest and a path that does not lead to a
    // runnable file. The last three rows each break one of these conditions, and nothing may be
    // written or logged for them.
    struct Row {
        const char *name;
        bool enabled;
        std::optional<QByteArray> before; // nothing: no manifest
        bool rewritten;
    } rows[] = {
        {"a deleted build folder's program", true, naming(home.file("old-build/native-host/vexlo")), true},
        {"a folder", true, naming(home.file("installed")), true},
        {"a file that cannot run", true, naming(notRunnable), true},
        {"a relative path", true, naming("native-host/vexlo"), true},
        {"no path at all", true, QByteArray(R"({"name": "com.vexlo.native"})"), true},
        {"bytes that are no JSON", true, QByteArray("{\"path\": \"/usr/bin/vex"), true},
        {"a program that is there", true, naming(program), false},
        {"no manifest", true, std::nullopt, false},
        {"a disabled browser's manifest naming a gone program", false, naming(home.file("old-build/native-host/vexlo")), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one home, so the config folder is emptied first. Otherwise a manifest
        // left by the previous row would be found by "no manifest".
        QDir(home.config()).removeRecursively();
        QList<BrowserInfo> saved{knownBrowsers()[9]};
        saved[0].isEnabled = row.enabled;
        writeVexloFile("browser_config.json", encodeBrowserInfoList(saved));
        if (row.before) {
            QDir().mkpath(home.config() + '/' + folder);
            QFile file(manifest);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*row.before);
        }
        const auto manager = makeManager();
        // Cleared after the manager is built, so the expected lines come from the repair alone.
        log.clear();
        manager->repairManifests();

        if (!row.rewritten) {
            // For the row without a manifest, "<missing>" is what readFile returns, so the same
            // comparison shows that no file was created. For the others it demands unchanged
            // bytes.
            EXPECT_EQ(readFile(manifest), row.before.value_or("<missing>"));
            EXPECT_EQ(log.lines(), QStringList{});
            continue;
        }
        EXPECT_EQ(readManifest("chromium/NativeMessagingHosts"),
                  (QJsonObject{{"name", "com.vexlo.native"},
                               {"description", "Vexlo Native Helper"},
                               {"path", "/opt/vexlo/bin/vexlo"},
                               {"type", "stdio"},
                               {"allowed_origins", QJsonArray{published, bundled}}}));
        // Must be an ASSERT, because the next lines index into the list. The first line is matched
        // by its beginning, since the text in the parentheses depends on the row.
        ASSERT_EQ(log.lines().size(), 3) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(log.lines()[0].startsWith("The manifest for Chromium names no program (")) << log.lines()[0].toStdString();
        EXPECT_EQ(log.lines().mid(1), (QStringList{"Using actual binary path for manifest: /opt/vexlo/bin/vexlo",
                                                   "Created manifest for Chromium at " + manifest}));
    }
}
