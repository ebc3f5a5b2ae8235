// SPDX-License-Identifier: MIT
// A home folder that fills up, settings that cannot be written, a runtime
// folder that is missing or read-only: the real vexlo (a browser's host
// and the setup window) on a private bus and X server. The mounts are made
// in a mount namespace of this process alone (ctest starts it under
// `unshare -m` when it runs as root); without one, the cases that need
// them fail in the test command's run and are skipped in one by hand.
#include "Soak.h"
#include "support/Missing.h"
#include "XSession.h"

#include "config/Shortcuts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/statvfs.h>

using namespace vexlo;
using namespace vexlo::test;
using namespace vexlo::test::soak;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Only here may this test mount: a namespace of its own, as root.
bool privateMounts()
{
    return ::geteuid() == 0
           && QFileInfo(QStringLiteral("/proc/self/ns/mnt")).symLinkTarget() != QFileInfo(QStringLiteral("/proc/1/ns/mnt")).symLinkTarget();
}

bool mountTmpfs(const QString &path, const char *options)
{
    return ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options) == 0;
}

bool mountReadOnly(const QString &path)
{
    const QByteArray at = QFile::encodeName(path);
    return ::mount(at.constData(), at.constData(), nullptr, MS_BIND, nullptr) == 0
           && ::mount(nullptr, at.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Writes into `path` until the file system takes not one byte more.
void fillUp(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const QByteArray block(64 * 1024, 'f');
    for (qsizetype size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.constData(), size_t(size)) == size) {
        }
    }
    ::close(fd);
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(QFile::encodeName(path).constData(), &fs), 0);
    ASSERT_EQ(fs.f_bavail, 0u);
}

// The lines of a log file that are not whole: every line the file holds
// must be one its writers wrote whole to their standard error (which each
// writes before the file, so the file is read first).
QStringList tornLines(const QString &path, const std::function<QString()> &writtenWhole)
{
    const QString text = QString::fromUtf8(readFile(path));
    QSet<QString> whole;
    for (const QString &line : writtenWhole().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        whole.insert(line);
    QStringList torn;
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        torn << QStringLiteral("<no line end at the end>");
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!whole.contains(line))
            torn << line;
    }
    return torn;
}

class Disk : public ::testing::Test {
protected:
    void SetUp() override
    {
        adoptOrphans();
        if (!x.ready())
            VEXLO_MISSING("Xvfb and openbox are needed (scripts/install-deps.sh): " << x.problem().toStdString());
    }
    void TearDown() override
    {
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
    }

    // A home folder of its own (a small tmpfs when `tmpfsSize` is given);
    // the programs and the logs the test reads stay outside it.
    Place makeHome(const char *tmpfsOptions = nullptr, const std::optional<ShortcutsConfiguration> &shortcuts = std::nullopt)
    {
        const QString home = base.path() + QStringLiteral("/home");
        QDir().mkpath(home);
        if (tmpfsOptions) {
            EXPECT_TRUE(mountTmpfs(home, tmpfsOptions)) << std::strerror(errno);
            mounts << home;
        }
        Place place(home, base.path() + QStringLiteral("/programs"));
        installBrowsers(place, {kOpera}, shortcuts);
        return place;
    }

    StandIn::Options browser(const Place &place, const QString &log, const QStringList &environment = {}) const
    {
        return {.place = place, .bus = bus.address(), .kind = kOpera, .hostLog = base.path() + QLatin1Char('/') + log,
                .environment = QStringList{QStringLiteral("DISPLAY=") + x.display()} + environment};
    }

    std::unique_ptr<HostProcess> setupWindow(const Place &place)
    {
        return std::make_unique<HostProcess>(HostProcess::Options{
            .arguments = {},
            .home = place.home,
            .busAddress = bus.address(),
            .stdinPipe = false,
            .extraEnvironment = {QStringLiteral("DISPLAY=") + x.display(), QStringLiteral("QT_QPA_PLATFORM=xcb"),
                                 QStringLiteral("VEXLO_TEST_WIDGET_DUMP=") + dump()}});
    }
    QString dump() const { return base.path() + QStringLiteral("/widgets.json"); }

    std::optional<QJsonObject> widget(const QString &name) const { return WidgetDump(dump()).widget(name); }
    bool waitForWidget(const QString &name, bool visible, HostProcess &process)
    {
        return waitUntil([&] {
            process.log();
            const auto w = widget(name);
            return w && w->value(QStringLiteral("visible")).toBool() == visible;
        }, 10000);
    }
    void click(const QString &name) { ASSERT_TRUE(WidgetDump(dump()).click(x, name)) << name.toStdString(); }

    const ShortcutsConfiguration custom{ShortcutConfig{50, 0x40000}, ShortcutConfig{9, 0x140000}};
    XSession x;
    PrivateBus bus;
    QTemporaryDir base;
    QStringList mounts;
};

// The home folder on a 6 MB tmpfs, filled to the last byte while a host and
// the setup window run, then freed.
TEST_F(Disk, AFullHomeLosesNoSettingsSaysSoOnceAndWorksAgainWhenFreed)
{
    if (!privateMounts())
        VEXLO_MISSING("needs root in a mount namespace of its own (unshare -m)");
    const Place home = makeHome("size=6m,mode=0700", custom);
    const QString settings = home.config() + QStringLiteral("/Vexlo/browser_config.json");
    const QString shortcuts = home.config() + QStringLiteral("/Vexlo/shortcuts.json");
    const QByteArray settingsBefore = readFile(settings), shortcutsBefore = readFile(shortcuts);
    ASSERT_EQ(decodeShortcuts(shortcutsBefore), custom);

    StandIn session(browser(home, QStringLiteral("host.log")));
    ASSERT_TRUE(session.host() && session.waitFor(QStringLiteral("recv registered"))) << session.process().log().toStdString();
    auto setup = setupWindow(home);
    ASSERT_TRUE(waitForWidget(QStringLiteral("resetShortcuts"), true, *setup)) << setup->log().toStdString();
    EXPECT_TRUE(waitForWidget(QStringLiteral("settingsNoticeCard"), false, *setup));

    fillUp(home.file(QStringLiteral("filler")));
    // Settings: the save fails, the file stays, the window says so.
    click(QStringLiteral("resetShortcuts"));
    ASSERT_TRUE(waitForWidget(QStringLiteral("settingsNoticeCard"), true, *setup)) << setup->log().toStdString();
    EXPECT_TRUE(widget(QStringLiteral("settingsNotice"))->value("text").toString().contains("No space left on device"));
    EXPECT_TRUE(setup->waitForLog(QStringLiteral("Could not save settings file ") + shortcuts
                                  + QStringLiteral(": No space left on device (the file there is unchanged)")));
    EXPECT_EQ(readFile(shortcuts), shortcutsBefore);
    EXPECT_EQ(readFile(settings), settingsBefore);
    EXPECT_EQ(QDir(home.config() + QStringLiteral("/Vexlo")).entryList({QStringLiteral("*.tmp-*")}, QDir::Files).size(), 0);
    // The host keeps answering. Its log file's last page still had room for
    // a few lines; past it, the failure is one line, however many follow.
    int pongs = 0;
    const auto ping = [&] {
        session.command("ping");
        ++pongs;
        return waitUntil([&] { return session.count(QStringLiteral("recv pong")) == pongs; });
    };
    while (pongs < 200 && !session.hostLog().contains(QStringLiteral("Cannot write to the log file")))
        ASSERT_TRUE(ping()) << session.hostLog().toStdString();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(ping());
    EXPECT_EQ(session.hostLog().count(QStringLiteral("Cannot write to the log file")), 1) << session.hostLog().toStdString();
    EXPECT_LE(setup->log().count(QStringLiteral("Cannot write to the log file")), 1);

    QFile::remove(home.file(QStringLiteral("filler")));
    ASSERT_TRUE(ping());
    const QString log = QString::fromUtf8(readFile(home.file(QStringLiteral("vexlo_debug.log"))));
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral(
        "The log file \\S+ takes lines again; \\d+ lines went to standard error only \\(No space left on device\\)"))))
        << log.right(2000).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Received ping, sending pong")));
    // Settings are saved again, and a new browser's host starts and serves.
    click(QStringLiteral("resetShortcuts"));
    EXPECT_TRUE(waitForWidget(QStringLiteral("settingsNoticeCard"), false, *setup));
    EXPECT_TRUE(waitUntil([&] { return readFile(shortcuts) != shortcutsBefore; }));
    EXPECT_EQ(decodeShortcuts(readFile(shortcuts)).value_or(custom).tabSwitch, ShortcutsConfiguration{}.tabSwitch);
    StandIn another(browser(home, QStringLiteral("another.log")));
    EXPECT_TRUE(another.host() && another.waitFor(QStringLiteral("recv registered"))) << another.hostLog().toStdString();
    another.command("ping");
    EXPECT_TRUE(another.waitFor(QStringLiteral("recv pong")));
    const QStringList torn = tornLines(home.file(QStringLiteral("vexlo_debug.log")),
                                       [&] { return session.hostLog() + another.hostLog() + setup->log(); });
    EXPECT_TRUE(torn.isEmpty()) << torn.join('\n').toStdString();
}

// The settings folder read-only (a dotfile manager's mount): the window
// says the settings cannot be saved, a change is not kept (every instance
// goes on with what the files hold, the window included), the files keep
// what they held, and once the folder can be written the next change is
// saved.
TEST_F(Disk, AReadOnlySettingsFolderIsNamedInTheWindowAndNothingIsLost)
{
    if (!privateMounts())
        VEXLO_MISSING("needs root in a mount namespace of its own (unshare -m)");
    const Place home = makeHome(nullptr, custom);
    const QString folder = home.config() + QStringLiteral("/Vexlo");
    const QString shortcuts = folder + QStringLiteral("/shortcuts.json");
    const QByteArray before = readFile(shortcuts);
    ASSERT_TRUE(mountReadOnly(folder)) << std::strerror(errno);
    mounts << folder;

    auto setup = setupWindow(home);
    ASSERT_TRUE(waitForWidget(QStringLiteral("settingsNoticeCard"), true, *setup)) << setup->log().toStdString();
    const QString notice = widget(QStringLiteral("settingsNotice"))->value("text").toString();
    EXPECT_TRUE(notice.contains(QStringLiteral("Settings cannot be saved")) && notice.contains(folder)
                && notice.contains(QStringLiteral("Read-only file system")))
        << notice.toStdString();
    EXPECT_EQ(widget(QStringLiteral("tabSwitchRecorder"))->value("text").toString(), custom.tabSwitch.displayString());

    click(QStringLiteral("resetShortcuts"));
    EXPECT_TRUE(setup->waitForLog(QStringLiteral("Could not save settings file ") + shortcuts
                                  + QStringLiteral(": Read-only file system (the file there is unchanged)")));
    EXPECT_TRUE(setup->waitForLog(QStringLiteral("Received shortcuts-changed notification, reloading")));
    EXPECT_TRUE(waitUntil([&] {
        setup->log();
        return widget(QStringLiteral("tabSwitchRecorder"))->value("text").toString() == custom.tabSwitch.displayString();
    })) << "the window shows the shortcut in force";
    EXPECT_TRUE(widget(QStringLiteral("settingsNoticeCard"))->value("visible").toBool());
    EXPECT_EQ(readFile(shortcuts), before);

    // A browser's host reads what the folder holds.
    StandIn session(browser(home, QStringLiteral("host.log")));
    EXPECT_TRUE(session.host() && session.waitFor(QStringLiteral("recv registered"))) << session.hostLog().toStdString();

    ASSERT_EQ(::umount2(QFile::encodeName(folder).constData(), 0), 0) << std::strerror(errno);
    mounts.removeAll(folder);
    click(QStringLiteral("resetShortcuts"));
    EXPECT_TRUE(waitForWidget(QStringLiteral("settingsNoticeCard"), false, *setup));
    EXPECT_TRUE(waitUntil([&] { return readFile(shortcuts) != before; }));
}

// XDG_RUNTIME_DIR unset or read-only: one clear line, and a switch through
// X11 keys still reaches the browser's extension.
TEST_F(Disk, WithoutAWritableRuntimeFolderTheX11PathStillWorks)
{
    struct Row {
        const char *name;
        bool readOnly;
        QString expected;
    };
    const QString runtime = base.path() + QStringLiteral("/runtime");
    const std::vector<Row> rows{
        {"unset", false, QStringLiteral("XDG_RUNTIME_DIR is not set: files that last one session go to the home folder (")},
        {"read-only", true, QStringLiteral("XDG_RUNTIME_DIR (") + runtime + QStringLiteral(") cannot be written to (Read-only file system)")},
    };
    const Place home = makeHome();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.readOnly) {
            if (!privateMounts()) {
                std::printf("skipped the read-only runtime folder: needs root in a mount namespace of its own\n");
                continue;
            }
            QDir().mkpath(runtime);
            ASSERT_TRUE(mountTmpfs(runtime, "size=1m,mode=0700,ro")) << std::strerror(errno);
            mounts << runtime;
        }
        const QString log = QStringLiteral("runtime-%1.log").arg(QLatin1String(row.name));
        StandIn::Options options = browser(home, log, {QStringLiteral("XDG_RUNTIME_DIR=") + (row.readOnly ? runtime : QString())});
        options.window = true;
        StandIn session(options);
        ASSERT_TRUE(session.host() && session.waitFor(QStringLiteral("recv registered"))) << session.process().log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return session.hostLog().contains(QStringLiteral("Event tap setup complete (we are the leader)")); }))
            << session.hostLog().toStdString();
        EXPECT_EQ(session.hostLog().count(row.expected), 1) << session.hostLog().toStdString();

        static const QRegularExpression windowLine(QStringLiteral("window (\\d+)"));
        const QString window = windowLine.match(session.process().log()).captured(1);
        ASSERT_TRUE(waitUntil([&] { return x.run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}).has_value(); }));
        x.key(QStringLiteral("ctrl+Tab"));
        EXPECT_TRUE(session.waitFor(QStringLiteral("recv cycle_next"))) << session.hostLog().toStdString();
        EXPECT_TRUE(session.waitFor(QStringLiteral("recv end_switch")));
        session.kill();
        if (const std::optional<pid_t> host = session.host())
            reap(*host);
    }
}

} // namespace
