// SPDX-License-Identifier: MIT
// Native messaging host manifests written and removed by the manager.
#include "ConfigFixture.h"

#include "config/NativeHostManifest.h"

#include <QJsonArray>

using namespace vexlo;
using namespace vexlo::test;

namespace {

const QString published = QStringLiteral("chrome-extension://ndcfkgpmaohbjelinkcgfpahbmdoelji/");
// extension/ loaded unpacked; the id follows from the key in its manifest.
const QString bundled = QStringLiteral("chrome-extension://hnmnggmoibpopehdkjaajimboklgidha/");

class ManifestTest : public ConfigFixture {
protected:
    QString manifestFor(const char *folder) const
    {
        return home.config() + QLatin1Char('/') + QLatin1String(folder) + QStringLiteral("/com.vexlo.native.json");
    }
    QJsonObject readManifest(const char *folder) const
    {
        return QJsonDocument::fromJson(readFile(manifestFor(folder))).object();
    }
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
        writeSettings(row.extensionId);
        const auto manager = makeManager();
        log.clear();
        manager->enableBrowser("org.chromium.Chromium");

        const QByteArray bytes = readFile(manifestFor("chromium/NativeMessagingHosts"));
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

TEST_F(ManifestTest, DisablingRemovesOnlyOurManifest)
{
    const auto manager = makeManager();
    manager->enableBrowser("com.brave.Browser");
    const QString other = home.config() + "/BraveSoftware/Brave-Browser/NativeMessagingHosts/org.other.host.json";
    QFile(other).open(QIODevice::WriteOnly);
    // A Vexlo manifest where no catalogue browser keeps its hosts stays too.
    QDir().mkpath(home.config() + "/unlisted/NativeMessagingHosts");
    QFile(home.config() + "/unlisted/NativeMessagingHosts/com.vexlo.native.json").open(QIODevice::WriteOnly);

    log.clear();
    manager->disableBrowser("com.brave.Browser");
    EXPECT_FALSE(QFile::exists(manifestFor("BraveSoftware/Brave-Browser/NativeMessagingHosts")));
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_TRUE(QFile::exists(home.config() + "/unlisted/NativeMessagingHosts/com.vexlo.native.json"));
    EXPECT_EQ(log.lines(), QStringList{"Using actual binary path for manifest: /opt/vexlo/bin/vexlo"});

    // Disabling again, with nothing left to delete, is silent.
    log.clear();
    manager->disableBrowser("com.brave.Browser");
    EXPECT_EQ(log.lines(), QStringList{"Using actual binary path for manifest: /opt/vexlo/bin/vexlo"});
}

TEST_F(ManifestTest, EveryEnabledBrowserIsWrittenInstalledOrNotWithTheRunningPath)
{
    const auto manager = makeManager();
    ASSERT_FALSE(manager->isInstalled(manager->browsers()[0]));
    manager->enableBrowser("com.google.Chrome");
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
    executable.reset();
    const auto manager = makeManager();
    manager->enableBrowser("com.vivaldi.Vivaldi");
    EXPECT_EQ(readManifest("vivaldi/NativeMessagingHosts").value("path"), "/usr/bin/vexlo");
    EXPECT_EQ(log.lines().mid(1, 1), QStringList{"Using fallback binary path for manifest: /usr/bin/vexlo"});
}
