// SPDX-License-Identifier: MIT
// The real vexlo, launched directly (and as a browser's host), with its setup
// window on a private X server: clicks and keys through xdotool, files and
// the screen read back.
#include "XSession.h"
#include "support/Missing.h"
#include "config/Shortcuts.h"
#include "core/Globals.h"
#include "support/Chromium.h"
#include "support/HostProcess.h"
#include "support/TempDir.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPoint>
#include <QThread>

#include <xcb/xcb.h>

#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

// GNOME Shell's extension system as the Shell answers on the bus: what tells
// a GNOME Shell session from a desktop that only names GNOME.
class ShellStandIn final : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        connection.send(message.member() == QLatin1String("Get")
                            ? message.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("48.7"))))
                            : message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), {}));
        return true;
    }
};

class SetupWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!x.ready())
            VEXLO_MISSING("Xvfb and openbox are needed (scripts/install-deps.sh): " << x.problem().toStdString());
        // The desktop's handler for web addresses: notes what it was asked to open.
        writeFile(home.file("bin/xdg-open"), "#!/bin/sh\necho \"$1\" >> \"$HOME/opened.txt\"\n",
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QStringList environment() const
    {
        return {QStringLiteral("DISPLAY=") + x.display(), QStringLiteral("QT_QPA_PLATFORM=xcb"),
                QStringLiteral("VEXLO_TEST_WIDGET_DUMP=") + dumpPath(),
                QStringLiteral("PATH=") + home.file("bin") + QLatin1Char(':') + qEnvironmentVariable("PATH")};
    }

    std::unique_ptr<HostProcess> launchDirectly()
    {
        return std::make_unique<HostProcess>(HostProcess::Options{
            .arguments = {}, .home = home.home(), .busAddress = bus.address(), .stdinPipe = false, .extraEnvironment = environment()});
    }

    std::unique_ptr<HostProcess> launchHost(const QStringList &extra = {})
    {
        return std::make_unique<HostProcess>(HostProcess::Options{
            .home = home.home(), .busAddress = bus.address(), .extraEnvironment = environment() + extra});
    }

    // Posts a notification between instances, as any bus client can.
    bool post(const QString &name) const
    {
        QProcess gdbus;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        gdbus.setProcessEnvironment(environment);
        gdbus.start("gdbus", {"emit", "--session", "--object-path", "/com/vexlo", "--signal", "com.vexlo.Events.Notification",
                              name, "@a{sv} {}"});
        return gdbus.waitForFinished(5000) && gdbus.exitCode() == 0;
    }

    QString dumpPath() const { return home.file("widgets.json"); }
    QString vexloFile(const QString &name) const { return home.config() + "/Vexlo/" + name; }
    QString chromiumManifest() const { return home.config() + "/chromium/NativeMessagingHosts/com.vexlo.native.json"; }

    // The named widget as the window last painted it.
    std::optional<QJsonObject> widget(const QString &name) const { return WidgetDump(dumpPath()).widget(name); }
    bool waitForWidget(const QString &name, const std::function<bool(const QJsonObject &)> &holds, HostProcess &process,
                       int timeoutMs = 5000)
    {
        return waitUntil([&] {
            process.log(); // keeps its stderr pipe drained
            const auto w = widget(name);
            return w && holds(*w);
        }, timeoutMs);
    }
    static bool shown(const QJsonObject &w) { return w.value("visible").toBool(); }
    static bool hidden(const QJsonObject &w) { return !w.value("visible").toBool(); }
    static bool enabled(const QJsonObject &w) { return w.value("enabled").toBool(); }
    static bool disabled(const QJsonObject &w) { return !w.value("enabled").toBool(); }

    void clickWidget(const QString &name) { ASSERT_TRUE(WidgetDump(dumpPath()).click(x, name)) << name.toStdString(); }

    QString waitForSetupWindow(HostProcess &process)
    {
        QStringList windows;
        waitUntil([&] {
            process.log();
            windows = x.windowsTitled("Vexlo");
            return windows.size() == 1;
        });
        return windows.value(0);
    }

    XSession x;
    TempHome home;
    PrivateBus bus;
};

TEST_F(SetupWindowTest, OneCentredWindowThatLaterLaunchesBringBack)
{
    auto first = launchDirectly();
    const QString window = waitForSetupWindow(*first);
    ASSERT_FALSE(window.isEmpty()) << first->log().toStdString();
    const auto geometry = x.geometry(window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 460);
    EXPECT_EQ(geometry->height, 580);
    // Centred on the 1920 by 1080 screen; the window manager's title bar may
    // push it down by its own height.
    EXPECT_NEAR(geometry->x + geometry->width / 2, 960, 2);
    EXPECT_NEAR(geometry->y + geometry->height / 2, 540, 30);
    ASSERT_TRUE(waitForWidget("appName", shown, *first));
    // Painted: the middle of the window is not the empty (black) root any more.
    EXPECT_NE(x.pixel(geometry->x + 230, geometry->y + 300).value_or(0), 0u);

    // A second launch exits and brings the first window back from the taskbar.
    x.run("xdotool", {"windowminimize", "--sync", window});
    ASSERT_TRUE(waitUntil([&] { return x.windowsTitled("Vexlo").isEmpty(); }));
    {
        auto second = launchDirectly();
        EXPECT_EQ(second->waitForExit(10s), 0) << second->log().toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return x.windowsTitled("Vexlo") == QStringList{window}; })) << first->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return x.activeWindow() == window; }));

    // Hidden with Control+H, the same window comes back with the next launch.
    x.key("ctrl+h");
    ASSERT_TRUE(waitUntil([&] { first->log(); return x.windowsTitled("Vexlo").isEmpty(); }));
    {
        auto again = launchDirectly();
        EXPECT_EQ(again->waitForExit(10s), 0);
    }
    ASSERT_TRUE(waitUntil([&] { first->log(); return x.windowsTitled("Vexlo") == QStringList{window}; }));

    // Closed with Control+W, the process stays; the next launch opens a fresh window.
    x.key("ctrl+w");
    ASSERT_TRUE(waitUntil([&] { first->log(); return x.windowsTitled("Vexlo").isEmpty(); }));
    EXPECT_FALSE(first->waitForExit(200ms));
    {
        auto third = launchDirectly();
        EXPECT_EQ(third->waitForExit(10s), 0);
    }
    const QString fresh = waitForSetupWindow(*first);
    ASSERT_FALSE(fresh.isEmpty()) << first->log().toStdString();
    EXPECT_NE(fresh, window);
    EXPECT_EQ(x.geometry(fresh)->width, 460);

    // "Quit Vexlo" (Control+Q) ends it with the termination clean-up.
    x.key("ctrl+q");
    EXPECT_EQ(first->waitForExit(5s), 0);
    EXPECT_TRUE(first->log().contains("Application will terminate - cleaning up locks"));
}

// The widget file's path comes from the environment, which a browser hands
// down: a link planted there is replaced, the file it names stays as it was.
TEST_F(SetupWindowTest, TheWidgetFileReplacesALinkPlantedAtItsPath)
{
    const QString victim = home.file("victim.txt");
    writeFile(victim, "mine");
    ASSERT_TRUE(QFile::link(victim, dumpPath()));
    auto vexlo = launchDirectly();
    ASSERT_TRUE(waitForWidget("appName", shown, *vexlo)) << vexlo->log().toStdString();
    EXPECT_FALSE(QFileInfo(dumpPath()).isSymLink());
    EXPECT_EQ(readFile(victim), "mine");
}

// Brave from Flathub in the user's installation gets a line saying it cannot
// be enabled, no row; Chrome Beta from Google's package gets its row.
TEST_F(SetupWindowTest, ABrowserInASandboxIsNamedNotOffered)
{
    writeFile(home.file(".local/share/flatpak/exports/share/applications/com.brave.Browser.desktop"),
              "[Desktop Entry]\nType=Application\nName=Brave\nExec=flatpak run com.brave.Browser\n");
    writeFile(home.file(".local/share/applications/google-chrome-beta.desktop"),
              "[Desktop Entry]\nType=Application\nName=Google Chrome (beta)\nExec=google-chrome-beta\n");
    auto setup = launchDirectly();
    ASSERT_TRUE(waitForWidget("row:com.google.Chrome.beta/header", shown, *setup)) << setup->log().toStdString();
    const auto line = widget("sandboxed:com.brave.Browser/Flatpak");
    ASSERT_TRUE(line);
    EXPECT_TRUE(shown(*line));
    EXPECT_TRUE(line->value("text").toString().startsWith("Brave (Flatpak) cannot start Vexlo"))
        << line->value("text").toString().toStdString();
    EXPECT_FALSE(widget("row:com.brave.Browser/header"));
}

TEST_F(SetupWindowTest, EnablingAndDisablingABrowserWritesItsManifest)
{
    writeFile(home.file(".local/share/applications/chromium.desktop"),
              "[Desktop Entry]\nType=Application\nName=Chromium\nIcon=chromium\nExec=chromium\n");
    // A desktop entry whose icon cannot be drawn shows the globe.
    writeFile(home.file(".local/share/applications/helium.desktop"),
              "[Desktop Entry]\nType=Application\nName=Helium\nIcon=/nowhere/helium.png\n");
    // Settings the program cannot read: the window opens all the same.
    writeFile(vexloFile("browser_config.json"), "{not json");
    writeFile(vexloFile("shortcuts.json"), "[1, 2");

    auto setup = launchDirectly();
    ASSERT_FALSE(waitForSetupWindow(*setup).isEmpty()) << setup->log().toStdString();
    ASSERT_TRUE(waitForWidget("row:org.chromium.Chromium/header", shown, *setup));
    EXPECT_TRUE(widget("row:net.imput.helium/globe"));
    EXPECT_EQ(widget("tabSwitchRecorder")->value("text").toString(), ShortcutsConfiguration{}.tabSwitch.displayString());
    EXPECT_TRUE(hidden(*widget("row:org.chromium.Chromium/enabled")));
    EXPECT_TRUE(disabled(*widget("done")));

    clickWidget("row:org.chromium.Chromium/header");
    ASSERT_TRUE(waitForWidget("row:org.chromium.Chromium/enable", shown, *setup));
    clickWidget("row:org.chromium.Chromium/enable");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(chromiumManifest()); }));
    const QJsonObject manifest = QJsonDocument::fromJson(readFile(chromiumManifest())).object();
    EXPECT_EQ(manifest.value("name").toString(), "com.vexlo.native");
    const QJsonArray saved = QJsonDocument::fromJson(readFile(vexloFile("browser_config.json"))).array();
    bool chromiumEnabled = false;
    for (const QJsonValue &browser : saved)
        chromiumEnabled |= browser["id"].toString() == "org.chromium.Chromium" && browser["isEnabled"].toBool();
    EXPECT_TRUE(chromiumEnabled);
    ASSERT_TRUE(waitForWidget("row:org.chromium.Chromium/enabled", shown, *setup));
    EXPECT_TRUE(waitForWidget("done", enabled, *setup));
    // The panel stays open, now with the switch and "Disable Browser".
    EXPECT_TRUE(shown(*widget("row:org.chromium.Chromium/disable")));
    EXPECT_TRUE(hidden(*widget("row:org.chromium.Chromium/enable")));

    // "Done" is drawn in the accent colour now: its left edge is not the window's grey.
    const QJsonObject done = *widget("done");
    const int doneX = done["x"].toInt() + 4, doneY = done["y"].toInt() + done["height"].toInt() / 2;
    const auto accent = x.pixel(doneX, doneY);
    ASSERT_TRUE(accent);
    EXPECT_GT(int(*accent & 0xFF), int((*accent >> 16) & 0xFF) + 40) << std::hex << *accent;

    clickWidget("row:org.chromium.Chromium/combineWindows");
    EXPECT_TRUE(waitForWidget("row:org.chromium.Chromium/combineWindows", [](const QJsonObject &w) { return w["checked"].toBool(); }, *setup))
        << QJsonDocument(*widget("row:org.chromium.Chromium/combineWindows")).toJson().toStdString()
        << QJsonDocument(*widget("window")).toJson().toStdString();
    EXPECT_TRUE(readFile(vexloFile("browser_config.json")).contains("\"combineAllWindows\":true")
                || readFile(vexloFile("browser_config.json")).contains("\"combineAllWindows\": true"));

    clickWidget("row:org.chromium.Chromium/disable");
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(chromiumManifest()); }));
    EXPECT_TRUE(waitForWidget("done", disabled, *setup));
    EXPECT_TRUE(waitForWidget("row:org.chromium.Chromium/enabled", hidden, *setup));
    EXPECT_FALSE(x.pixel(doneX, doneY) == accent);

    // "Done" takes the window away; the instance keeps running.
    clickWidget("row:org.chromium.Chromium/enable");
    ASSERT_TRUE(waitForWidget("done", enabled, *setup));
    clickWidget("done");
    EXPECT_TRUE(waitUntil([&] { setup->log(); return x.windowsTitled("Vexlo").isEmpty(); }));
    EXPECT_FALSE(setup->waitForExit(200ms));
}

TEST_F(SetupWindowTest, RecordedShortcutReachesEveryInstance)
{
    auto setup = launchDirectly();
    ASSERT_FALSE(waitForSetupWindow(*setup).isEmpty()) << setup->log().toStdString();
    ASSERT_TRUE(waitForWidget("tabSwitchRecorder", shown, *setup));
    auto host = launchHost({QStringLiteral("QT_QPA_PLATFORM=offscreen")});
    ASSERT_TRUE(host->waitForLog("Ready message sent"));
    const auto recording = [](const QJsonObject &w) { return w["recording"].toBool(); };
    const auto idle = [](const QJsonObject &w) { return !w["recording"].toBool(); };

    // The global grab takes the combination while no recorder listens.
    RootKeyGrab grab(x.display(), 24, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    ASSERT_TRUE(grab.active());
    x.key("ctrl+alt+q");
    EXPECT_TRUE(waitUntil([&] { return grab.takenPresses() == 1; }));

    // One recorder at a time: arming the second disarms the first.
    clickWidget("tabSwitchRecorder");
    ASSERT_TRUE(waitForWidget("tabSwitchRecorder", recording, *setup));
    EXPECT_EQ(widget("tabSwitchRecorder")->value("text").toString(), "Press shortcut...");
    clickWidget("copyUrlRecorder");
    ASSERT_TRUE(waitForWidget("copyUrlRecorder", recording, *setup));
    EXPECT_TRUE(idle(*widget("tabSwitchRecorder")));
    clickWidget("tabSwitchRecorder");
    ASSERT_TRUE(waitForWidget("tabSwitchRecorder", recording, *setup));

    // Without a modifier nothing is recorded and the recorder keeps waiting.
    x.key("q");
    x.key("Tab");
    QThread::msleep(300);
    EXPECT_TRUE(recording(*widget("tabSwitchRecorder")));
    EXPECT_FALSE(QFile::exists(vexloFile("shortcuts.json")));

    // Control+Alt+Q, which the menu would otherwise take for "Quit" and which
    // another client grabs globally: while armed the recorder holds the
    // keyboard, so the press reaches it and not the grab.
    x.key("ctrl+alt+q");
    QThread::msleep(100);
    EXPECT_EQ(grab.takenPresses(), 0);
    ASSERT_TRUE(waitForWidget("tabSwitchRecorder", idle, *setup)) << setup->log().toStdString();
    const ShortcutConfig recorded{12, 0x40000 | 0x80000};
    EXPECT_EQ(widget("tabSwitchRecorder")->value("text").toString(), recorded.displayString());
    auto saved = decodeShortcuts(readFile(vexloFile("shortcuts.json")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->tabSwitch, recorded);
    EXPECT_EQ(saved->copyUrl, ShortcutsConfiguration{}.copyUrl);
    EXPECT_TRUE(host->waitForLog("Received shortcuts-changed notification, reloading"));
    EXPECT_FALSE(setup->waitForExit(200ms));

    // Reset writes the defaults, and writes them again when they already stand.
    for (int round = 0; round < 2; ++round) {
        QFile::remove(vexloFile("shortcuts.json"));
        clickWidget("resetShortcuts");
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(vexloFile("shortcuts.json")); })) << "round " << round;
        EXPECT_EQ(decodeShortcuts(readFile(vexloFile("shortcuts.json"))), ShortcutsConfiguration{});
    }
    EXPECT_TRUE(waitForWidget("tabSwitchRecorder", [](const QJsonObject &w) {
        return w["text"].toString() == ShortcutsConfiguration{}.tabSwitch.displayString();
    }, *setup));
    EXPECT_TRUE(waitUntil([&] { return host->log().count("Received shortcuts-changed notification, reloading") == 3; }));
}

// A Wayland desktop Vexlo has no adapter for: the window says which one and
// what is missing; elsewhere it says nothing of the kind.
TEST_F(SetupWindowTest, ADesktopWithoutKeyboardSupportIsNamed)
{
    {
        auto setup = std::make_unique<HostProcess>(HostProcess::Options{
            .arguments = {}, .home = home.home(), .busAddress = bus.address(), .stdinPipe = false,
            .extraEnvironment = environment() + QStringList{"WAYLAND_DISPLAY=wayland-vexlo-none", "XDG_CURRENT_DESKTOP=Wayfire"}});
        ASSERT_FALSE(waitForSetupWindow(*setup).isEmpty()) << setup->log().toStdString();
        ASSERT_TRUE(waitForWidget("desktopNotice", shown, *setup)) << setup->log().toStdString();
        const QString text = widget("desktopNotice")->value("text").toString();
        EXPECT_TRUE(text.startsWith("Wayland session on Wayfire:")) << text.toStdString();
        EXPECT_TRUE(text.contains("XWayland")) << text.toStdString();
        setup->signal(SIGTERM);
        EXPECT_EQ(setup->waitForExit(2s), 0);
    }
    auto setup = launchDirectly();
    ASSERT_FALSE(waitForSetupWindow(*setup).isEmpty()) << setup->log().toStdString();
    ASSERT_TRUE(waitForWidget("appName", shown, *setup));
    EXPECT_FALSE(widget("desktopNotice")) << "an X11 session needs no notice";
}

// GNOME without Vexlo's Shell extension running: the window says what is
// missing, installs the extension's files into the user's extensions folder
// with one click and turns it on, and says that GNOME loads it at the next
// log-in.
TEST_F(SetupWindowTest, OnGnomeTheWindowInstallsTheShellExtension)
{
    // GNOME's settings as gsettings shows them, one file per key.
    writeFile(home.file("bin/gsettings"),
              "#!/bin/sh\nf=\"$HOME/gsettings-$2-$3\"\n"
              "case \"$1\" in get) cat \"$f\" 2>/dev/null || echo '@as []';; set) printf '%s\\n' \"$4\" > \"$f\";; esac\n",
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeFile(home.file("gsettings-org.gnome.shell-enabled-extensions"), "['other@example.org']\n");
    ShellStandIn shellObject;
    QDBusConnection shell = QDBusConnection::connectToBus(bus.address(), QStringLiteral("shell"));
    ASSERT_TRUE(shell.registerService(QStringLiteral("org.gnome.Shell")));
    ASSERT_TRUE(shell.registerVirtualObject(QStringLiteral("/org/gnome/Shell"), &shellObject));
    auto setup = std::make_unique<HostProcess>(HostProcess::Options{
        .arguments = {}, .home = home.home(), .busAddress = bus.address(), .stdinPipe = false,
        .extraEnvironment = environment() + QStringList{"WAYLAND_DISPLAY=wayland-vexlo-none", "XDG_CURRENT_DESKTOP=GNOME"}});
    ASSERT_FALSE(waitForSetupWindow(*setup).isEmpty()) << setup->log().toStdString();
    ASSERT_TRUE(waitForWidget("desktopNotice", shown, *setup)) << setup->log().toStdString();
    EXPECT_TRUE(widget("desktopNotice")->value("text").toString().contains("needs Vexlo's GNOME Shell extension"));
    ASSERT_TRUE(waitForWidget("desktopAction", shown, *setup));
    const QString folder = home.file(".local/share/gnome-shell/extensions/vexlo@vexlo.com");
    EXPECT_FALSE(QFile::exists(folder + "/metadata.json"));

    clickWidget("desktopAction");
    ASSERT_TRUE(waitForWidget("desktopNotice", [](const QJsonObject &w) {
        return w["text"].toString().contains("installed and turned on");
    }, *setup)) << widget("desktopNotice")->value("text").toString().toStdString();
    EXPECT_TRUE(widget("desktopNotice")->value("text").toString().contains("next time you log in"));
    EXPECT_TRUE(waitForWidget("desktopAction", hidden, *setup));
    for (const char *file : {"metadata.json", "extension.js", "service.js", "shellApi.js"})
        EXPECT_TRUE(QFile::exists(folder + '/' + file)) << file;
    EXPECT_EQ(readFile(home.file("gsettings-org.gnome.shell-enabled-extensions")), "['other@example.org', 'vexlo@vexlo.com']\n");
    setup->signal(SIGTERM);
    EXPECT_EQ(setup->waitForExit(2s), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("shell"));
}

TEST_F(SetupWindowTest, ExtensionNoticeComesWithTheNotificationAndCloses)
{
    auto setup = launchDirectly();
    ASSERT_FALSE(waitForSetupWindow(*setup).isEmpty()) << setup->log().toStdString();
    ASSERT_TRUE(waitForWidget("extensionNotice", hidden, *setup));

    ASSERT_TRUE(post("com.vexlo.showExtensionUpdate"));
    ASSERT_TRUE(waitForWidget("extensionNotice", shown, *setup)) << setup->log().toStdString();

    clickWidget("noticeStore");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(home.file("opened.txt")); }));
    EXPECT_TRUE(readFile(home.file("opened.txt")).trimmed().endsWith("/detail/vexlo/" VEXLO_CWS_EXTENSION_ID));

    clickWidget("closeNotice");
    EXPECT_TRUE(waitForWidget("extensionNotice", hidden, *setup));
    EXPECT_EQ(x.windowsTitled("Vexlo").size(), 1);
}

TEST_F(SetupWindowTest, BrowsersHostOpensItsWindowOnRequestAndReturnsToNone)
{
    auto host = launchHost();
    ASSERT_TRUE(host->waitForLog("Ready message sent"));
    const QStringList before = x.clientList();

    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(post("com.vexlo.showConfig"));
        const QString window = waitForSetupWindow(*host);
        ASSERT_FALSE(window.isEmpty()) << "round " << round << host->log().toStdString();
        EXPECT_TRUE(x.clientList().contains(window));

        x.key("ctrl+w");
        ASSERT_TRUE(waitUntil([&] { host->log(); return x.windowsTitled("Vexlo").isEmpty(); }));
        EXPECT_TRUE(waitUntil([&] { return x.clientList() == before; }));
    }
    // Still serving its browser, until the browser goes.
    host->closeStdin();
    EXPECT_EQ(host->waitForExit(5s), 0);
}

// The most memory the process ever held, in MB, or -1 when /proc says nothing.
int peakMegabytes(pid_t pid)
{
    for (const QByteArray &line : readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toInt() / 1024;
    }
    return -1;
}

QByteArray browserList(const QList<QJsonObject> &entries)
{
    QJsonArray array;
    for (const QJsonObject &entry : entries)
        array.append(entry);
    return QJsonDocument(array).toJson();
}

QJsonObject definition(const QString &id, const QString &name, const QString &appName)
{
    return {{"id", id}, {"name", name}, {"appName", appName}, {"nativeMessagingPath", id + "/NativeMessagingHosts"}};
}

QJsonObject enabledSetting(const QString &id, const QString &name, const QString &appName)
{
    QJsonObject setting = definition(id, name, appName);
    setting.insert("isEnabled", true);
    return setting;
}

// Long enough for a loaded machine to start the program; far below the tens
// of seconds that hostile markup or a huge icon used to cost.
constexpr int windowBudgetMs = 2000;

TEST_F(SetupWindowTest, OutsideTextAndFilesKeepTheWindowQuickAndLiteral)
{
    writeFile(home.file(".local/share/applications/chromium.desktop"), "[Desktop Entry]\nName=Chromium\nIcon=chromium\n");
    // A desktop entry outside the applications folders, for an appName to point at.
    writeFile(home.file("elsewhere/evil.desktop"), "[Desktop Entry]\nName=Evil\n");
    const QString markup = R"(<b>Bold</b><img src="/nonexistent/x.png" width=900 height=900>)";
    const QString orphanMarkup = R"(<i>Orphan</i><table><tr><td>cell</td></tr></table>)";
    QString tables;
    for (int i = 0; i < 18; ++i)
        tables += "<table><tr><td>";
    tables += "deep";
    const QString sparseIcon = home.file("big.xpm");

    struct Row {
        const char *name;
        std::function<void()> prepare;
        QMap<QString, QString> shownNames; // row id -> the name its header shows
        QStringList absentRows;
        int maxRows; // rows in the browsers card, at most
    };
    const Row rows[] = {
        {"markup in the cached browser list and in the settings file",
         [&] {
             writeFile(vexloFile("browser_list_cache.json"),
                       browserList({definition("org.example.Markup", markup, "chromium")}));
             writeFile(vexloFile("browser_config.json"),
                       browserList({enabledSetting("org.example.Orphan", orphanMarkup, "chromium")}));
         },
         {{"org.example.Markup", markup}, {"org.example.Orphan", orphanMarkup}}, {}, 2},
        {"tables nested 18 deep in a name",
         [&] { writeFile(vexloFile("browser_list_cache.json"), browserList({definition("org.example.Deep", tables, "chromium")})); },
         {{"org.chromium.Chromium", "Chromium"}}, {"org.example.Deep"}, 1},
        {"an appName that climbs out of the applications folder",
         [&] {
             writeFile(vexloFile("browser_list_cache.json"),
                       browserList({definition("org.example.Evil", "Evil", "../../../elsewhere/evil"),
                                    definition("org.chromium.Chromium", "Chromium", "chromium")}));
         },
         {{"org.chromium.Chromium", "Chromium"}}, {"org.example.Evil"}, 1},
        {"a sparse 1 GB icon",
         [&] {
             // A picture's header, then nothing but holes up to 1 GB.
             writeFile(sparseIcon, "/* XPM */\nstatic char *icon[] = {\n\"32 32 2 1\",\n\"  c None\",\n\". c #FF0000\",\n");
             ASSERT_EQ(::truncate(QFile::encodeName(sparseIcon).constData(), 1LL << 30), 0);
             // An entry of the user's own, which no system one of the same name hides.
             writeFile(home.file(".local/share/applications/vexlo-test-sparse.desktop"),
                       "[Desktop Entry]\nName=Sparse\nIcon=" + sparseIcon.toUtf8() + "\n");
             writeFile(vexloFile("browser_list_cache.json"),
                       browserList({definition("org.example.Sparse", "Sparse", "vexlo-test-sparse")}));
         },
         {{"org.example.Sparse", "Sparse"}}, {}, 1},
        {"5000 enabled browsers in the settings file",
         [&] {
             QList<QJsonObject> many;
             for (int i = 0; i < 5000; ++i)
                 many << enabledSetting(QStringLiteral("org.example.Many%1").arg(i), "Many", "chromium");
             writeFile(vexloFile("browser_config.json"), browserList(many));
         },
         {{"org.example.Many0", "Many"}, {"org.example.Many31", "Many"}}, {"org.example.Many32"}, 33},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(home.config() + "/Vexlo").removeRecursively();
        QFile::remove(dumpPath());
        QFile::remove(sparseIcon);
        writeFile(home.file(".local/share/applications/chromium.desktop"), "[Desktop Entry]\nName=Chromium\nIcon=chromium\n");
        row.prepare();

        auto setup = launchDirectly();
        const bool quick = waitForWidget("done", shown, *setup, windowBudgetMs);
        EXPECT_TRUE(quick) << "the window took longer than " << windowBudgetMs << " ms";
        if (!quick && !waitForWidget("done", shown, *setup)) {
            ADD_FAILURE() << "no window: " << setup->log().toStdString();
            setup->signal(SIGKILL);
            setup->waitForExit(10s);
            continue;
        }
        for (auto it = row.shownNames.cbegin(); it != row.shownNames.cend(); ++it) {
            const auto name = widget("row:" + it.key() + "/name");
            ASSERT_TRUE(name) << it.key().toStdString();
            EXPECT_EQ(name->value("text").toString(), it.value());
        }
        for (const QString &id : row.absentRows)
            EXPECT_FALSE(widget("row:" + id + "/header")) << id.toStdString();
        int headers = 0;
        for (const QJsonValue &entry : QJsonDocument::fromJson(readFile(dumpPath())).array())
            headers += entry.toObject().value("name").toString().endsWith("/header");
        EXPECT_LE(headers, row.maxRows);
        EXPECT_LT(peakMegabytes(setup->pid()), 400);
        setup->signal(SIGTERM);
        EXPECT_EQ(setup->waitForExit(10s), 0);
    }
}

TEST_F(SetupWindowTest, ABareKeyFromTheShortcutsFileIsNeverGrabbed)
{
    // Space alone for switching: a file the window would never write.
    writeFile(vexloFile("shortcuts.json"),
              R"({"tabSwitch":{"keyCode":49,"modifiers":0},"copyUrl":{"keyCode":8,"modifiers":1179648}})");
    auto setup = launchDirectly();
    ASSERT_FALSE(waitForSetupWindow(*setup).isEmpty()) << setup->log().toStdString();
    // The keyboard hook is in place once it holds Shift+Super+C (C is X keycode 54).
    ASSERT_TRUE(waitUntil([&] {
        setup->log();
        return !RootKeyGrab(x.display(), 54, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4).active();
    })) << setup->log().toStdString();
    // Space (X keycode 65) stays free for every program.
    EXPECT_TRUE(RootKeyGrab(x.display(), 65, 0).active()) << setup->log().toStdString();
    EXPECT_EQ(widget("tabSwitchRecorder")->value("text").toString(), "Ctrl+Tab");
}

// The program moved (its build folder deleted, the package removed): the
// window's start points the enabled browsers back at the running program.
TEST_F(SetupWindowTest, OpeningTheWindowRewritesManifestsNamingAGoneProgram)
{
    writeFile(vexloFile("browser_config.json"),
              QJsonDocument(QJsonArray{QJsonObject{{"id", "org.chromium.Chromium"}, {"name", "Chromium"},
                                                   {"nativeMessagingPath", "chromium/NativeMessagingHosts"},
                                                   {"isEnabled", true}, {"combineAllWindows", false}, {"appName", "chromium"}},
                                       QJsonObject{{"id", "com.google.Chrome"}, {"name", "Google Chrome"},
                                                   {"nativeMessagingPath", "google-chrome/NativeMessagingHosts"},
                                                   {"isEnabled", false}, {"combineAllWindows", false},
                                                   {"appName", "google-chrome"}}})
                  .toJson());
    const QByteArray gone = R"({"name": "com.vexlo.native", "path": ")" + home.file("old-build/native-host/vexlo").toUtf8()
                            + R"(", "type": "stdio", "allowed_origins": []})";
    writeFile(chromiumManifest(), gone);
    const QString chromeManifest = home.config() + "/google-chrome/NativeMessagingHosts/com.vexlo.native.json";
    writeFile(chromeManifest, gone);

    auto setup = launchDirectly();
    ASSERT_FALSE(waitForSetupWindow(*setup).isEmpty()) << setup->log().toStdString();
    const QJsonObject manifest = QJsonDocument::fromJson(readFile(chromiumManifest())).object();
    EXPECT_EQ(manifest.value("path").toString(), QFileInfo(vexloBinary()).canonicalFilePath()) << setup->log().toStdString();
    EXPECT_EQ(manifest.value("allowed_origins").toArray().size(), 2);
    EXPECT_EQ(readFile(chromeManifest), gone) << "Google Chrome is not enabled";
    setup->signal(SIGTERM);
    EXPECT_EQ(setup->waitForExit(10s), 0);
}

TEST_F(SetupWindowTest, ChromiumEnabledInTheWindowStartsVexlo)
{
    const QString chromium = chromiumBinary();
    if (chromium.isEmpty())
        VEXLO_MISSING("chromium is not installed (scripts/install-deps.sh --tests)");
    // The test extension, its reports sent nowhere: the host's own log tells.
    const QString extension = home.file("extension");
    QDir().mkpath(extension);
    for (const char *name : {"manifest.json", "background.js"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(TEST_EXTENSION_DIR "/") + name, extension + '/' + name));
    writeFile(extension + "/report-address.js", "const REPORT_ADDRESS = 'http://127.0.0.1:9/';\n");
    const QString extensionId = extensionIdFromKey(
        QJsonDocument::fromJson(readFile(extension + "/manifest.json")).object().value("key").toString().toLatin1());
    // The unpacked copy's id, as the user's settings would hold it; not enabled yet.
    writeFile(vexloFile("browser_config.json"),
              QJsonDocument(QJsonArray{QJsonObject{{"id", "org.chromium.Chromium"}, {"name", "Chromium"},
                                                   {"nativeMessagingPath", "chromium/NativeMessagingHosts"},
                                                   {"extensionId", extensionId}, {"isEnabled", false},
                                                   {"combineAllWindows", false}, {"appName", "chromium"}}})
                  .toJson());
    writeFile(home.file(".local/share/applications/chromium.desktop"), "[Desktop Entry]\nName=Chromium\nIcon=chromium\n");

    auto setup = launchDirectly();
    ASSERT_FALSE(waitForSetupWindow(*setup).isEmpty()) << setup->log().toStdString();
    ASSERT_TRUE(waitForWidget("row:org.chromium.Chromium/header", shown, *setup));
    clickWidget("row:org.chromium.Chromium/header");
    ASSERT_TRUE(waitForWidget("row:org.chromium.Chromium/enable", shown, *setup));
    clickWidget("row:org.chromium.Chromium/enable");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(chromiumManifest()); }));
    // The program that wrote it: an installed one names itself.
    EXPECT_EQ(QJsonDocument::fromJson(readFile(chromiumManifest())).object().value("path").toString(),
              QFileInfo(vexloBinary()).canonicalFilePath());

    // With --user-data-dir=X Chromium reads user host manifests from X/NativeMessagingHosts.
    QProcess browser;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.home());
    environment.insert("XDG_CONFIG_HOME", home.config());
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    browser.setProcessEnvironment(environment);
    browser.setStandardOutputFile(QProcess::nullDevice());
    browser.setStandardErrorFile(QProcess::nullDevice());
    browser.start(chromium, {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--user-data-dir=" + home.config() + "/chromium", "--load-extension=" + extension, "about:blank"});
    ASSERT_TRUE(browser.waitForStarted(10000));
    const QString owner = QStringLiteral("Auto-detected owner browser: org.chromium.Chromium with PID %1").arg(browser.processId());
    const bool started = waitUntil([&] {
        setup->log();
        return readFile(home.file("vexlo_debug.log")).contains(owner.toUtf8());
    }, 60000);
    browser.terminate();
    if (!browser.waitForFinished(10000)) {
        browser.kill();
        browser.waitForFinished(5000);
    }
    EXPECT_TRUE(started) << readFile(home.file("vexlo_debug.log")).toStdString();
}

} // namespace
