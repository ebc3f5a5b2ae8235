// SPDX-License-Identifier: MIT
// GNOME's side of the compositor seam without GNOME Shell: the hook, the
// window finder with its panels and the clipboard against a stand-in for
// Vexlo's Shell extension that records every call and raises the events a
// test writes; the installing of the extension against a scratch folder and
// a stand-in for gsettings.
#include "platform/KeyCodes.h"
#include "platform/fakes/FakeGnomeShell.h"
#include "platform/fakes/FakeProcessTree.h"
#include "platform/gnome/GnomeDesktopWindows.h"
#include "platform/gnome/GnomeExtensionSetup.h"
#include "platform/gnome/GnomeKeyboardHook.h"
#include "support/EventLoop.h"
#include "support/KeyEvents.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QWidget>
#include <QWindow>

using namespace vexlo;
using namespace std::chrono_literals;

namespace {

constexpr pid_t kChromium = 100;
constexpr pid_t kTerminal = 200;

// Control+Tab, Control+Shift+Tab (both end with Control's release) and
// Super+Shift+C.
const std::vector<KeyCombination> kShortcuts{{48, controlFlag, true}, {48, controlFlag | shiftFlag, true}, {8, shiftFlag | commandFlag}};
const std::vector<GnomeShell::Shortcut> kAccelerators{
    {QStringLiteral("<Control>0x17"), gnome::controlBit},
    {QStringLiteral("<Control><Shift>0x17"), gnome::controlBit},
    {QStringLiteral("<Shift><Super>0x36"), 0, true},
};

struct HookRig {
    std::shared_ptr<FakeGnomeShell> shell = std::make_shared<FakeGnomeShell>();
    FakeProcessTree processes;
    QStringList log;
    QStringList events;
    bool lost = false;
    std::unique_ptr<GnomeKeyboardHook> hook;

    HookRig()
    {
        processes.add(kChromium, 1, QStringLiteral("/usr/lib/chromium/chromium"));
        processes.add(kTerminal, 1, QStringLiteral("/usr/bin/gnome-terminal-server"));
        shell->focusedWindow = 5;
        shell->focusedPid = kChromium;
        hook = std::make_unique<GnomeKeyboardHook>(
            GnomeKeyboardHook::Options{shell, processes, QStringLiteral("3.7.5"), [this](const QString &line) { log << line; }});
    }
    bool start()
    {
        return hook->start(
            test::recordKeys(events),
            [this] { lost = true; });
    }
};

} // namespace

TEST(GnomeShell, AcceleratorsNameTheKeyByItsCodeAndModifiersTravelAsBits)
{
    for (std::size_t i = 0; i < kShortcuts.size(); ++i)
        EXPECT_EQ(gnome::accelerator(kShortcuts[i]), kAccelerators[i].accelerator);
    EXPECT_EQ(gnome::accelerator({48, controlFlag | optionFlag}), QStringLiteral("<Control><Alt>0x17"));
    EXPECT_EQ(gnome::accelerator({9999, controlFlag}), std::nullopt) << "a key outside the table";
    for (const std::uint64_t flags : {std::uint64_t(0), controlFlag, shiftFlag | commandFlag, controlFlag | optionFlag | shiftFlag | commandFlag})
        EXPECT_EQ(gnome::flagsFromModifierBits(gnome::modifierBits(flags)), flags);
}

TEST(GnomeKeyboardHook, GrabsOnlyWhileABrowserHasTheFocus)
{
    HookRig rig;
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(rig.shell->calls, QStringList({"Hello", "Lead"}));
    EXPECT_EQ(rig.hook->frontmostApplication(), QStringLiteral("org.chromium.Chromium"));
    EXPECT_EQ(rig.hook->grab(kShortcuts), 3);
    EXPECT_EQ(rig.shell->grabbed, kAccelerators);

    struct Step {
        const char *name;
        WindowId window;
        pid_t pid;
        QStringList calls; // made because of this focus change
        bool grabbed;
        std::optional<QString> front;
    };
    const Step steps[] = {
        {"a terminal gets the focus: its Control+Tab is its own", 7, kTerminal, {}, false, std::nullopt},
        {"a window that vanished at once", 8, 99999, {}, false, std::nullopt},
        {"the overview: nothing focused", 0, 0, {}, false, std::nullopt},
        {"back to Chromium", 5, kChromium, {"Grab 100"}, true, QStringLiteral("org.chromium.Chromium")},
        {"another Chromium window: the grabs stay", 6, kChromium, {}, true, QStringLiteral("org.chromium.Chromium")},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        rig.shell->calls.clear();
        rig.shell->focus(step.window, step.pid);
        EXPECT_EQ(rig.shell->calls, step.calls);
        EXPECT_EQ(!rig.shell->grabbed.empty(), step.grabbed);
        EXPECT_EQ(rig.hook->frontmostApplication(), step.front);
    }

    // New shortcuts replace the old at once while the browser has the focus.
    rig.shell->calls.clear();
    EXPECT_EQ(rig.hook->grab({kShortcuts[0]}), 1);
    EXPECT_EQ(rig.shell->grabbed, std::vector<GnomeShell::Shortcut>{kAccelerators[0]});
    EXPECT_EQ(rig.hook->grab({{9999, controlFlag}}), 0);
    EXPECT_TRUE(rig.log.last().contains("9999")) << rig.log.join('\n').toStdString();
    // The extension takes no key that typing needs: such a shortcut stays
    // unbound, the others are grabbed.
    EXPECT_EQ(rig.hook->grab({{8, shiftFlag}, kShortcuts[2]}), 1);
    EXPECT_EQ(rig.shell->grabbed, std::vector<GnomeShell::Shortcut>{kAccelerators[2]});
    EXPECT_TRUE(rig.log.last().contains("needs Ctrl, Alt or Super")) << rig.log.join('\n').toStdString();

    rig.hook->stop();
    EXPECT_EQ(rig.shell->calls.last(), "Resign");
    EXPECT_TRUE(rig.shell->grabbed.empty());
}

TEST(GnomeKeyboardHook, ActivationsAreKeyPressesAndModifierReportsEndTheSwitch)
{
    HookRig rig;
    ASSERT_TRUE(rig.start());
    rig.hook->grab(kShortcuts);
    const auto &e = rig.shell->events;
    const struct {
        const char *name;
        std::function<void()> act;
        QStringList events;
    } steps[] = {
        {"Control+Tab: Control down, then the key", [&] { e.activated(0); }, {"flags 40000", "key 48 40000"}},
        {"Tab again: only the key", [&] { e.activated(0); }, {"key 48 40000"}},
        {"Shift joins: reverse", [&] { e.modifiersChanged(gnome::controlBit | gnome::shiftBit); }, {"flags 60000"}},
        {"Control+Shift+Tab", [&] { e.activated(1); }, {"key 48 60000"}},
        {"the same modifiers again say nothing", [&] { e.modifiersChanged(gnome::controlBit | gnome::shiftBit); }, {}},
        {"Control released: the end of the switch", [&] { e.modifiersChanged(0); }, {"flags 0"}},
        {"an index the last grab does not have", [&] { e.activated(7); }, {}},
        {"the copy shortcut", [&] { e.activated(2); }, {"flags 120000", "key 8 120000"}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        rig.events.clear();
        step.act();
        EXPECT_EQ(rig.events, step.events);
    }
}

TEST(GnomeKeyboardHook, AGrabWhoseReplyWasLostStillNamesItsShortcuts)
{
    // A Shell too busy to answer within the call's time may still have made
    // the grab: the key it reports later is the one asked for.
    HookRig rig;
    rig.shell->failGrab = true;
    ASSERT_TRUE(rig.start());
    rig.hook->grab(kShortcuts);
    EXPECT_TRUE(rig.log.last().contains("refused the shortcuts")) << rig.log.join('\n').toStdString();
    rig.shell->events.activated(2);
    EXPECT_EQ(rig.events, QStringList({"flags 120000", "key 8 120000"}));
}

TEST(GnomeKeyboardHook, AnExtensionThatIsMissingOrOfAnotherVersionIsNotUsed)
{
    const struct {
        const char *name;
        std::optional<GnomeShell::Greeting> greeting;
        bool refuseLead;
        const char *logged;
    } cases[] = {
        {"not running", std::nullopt, false, "Vexlo's GNOME Shell extension is not running: keyboard shortcuts are not supported here"},
        {"another version", GnomeShell::Greeting{QStringLiteral("3.7.4"), 1}, false,
         "Vexlo's GNOME Shell extension is version 3.7.4, this Vexlo is 3.7.5: keyboard shortcuts are not supported here"},
        {"refuses the lead", GnomeShell::Greeting{QStringLiteral("3.7.5"), 1}, true,
         "Vexlo's GNOME Shell extension refused the keyboard (fake failure): keyboard shortcuts are not supported here"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HookRig rig;
        rig.shell->greeting = c.greeting;
        rig.shell->refuseLead = c.refuseLead;
        EXPECT_FALSE(rig.start());
        EXPECT_EQ(rig.log, QStringList({QString::fromUtf8(c.logged)}));
        EXPECT_EQ(rig.hook->grab(kShortcuts), 0);
        EXPECT_FALSE(rig.shell->calls.contains("Grab 100")) << "nothing half-used";
    }
}

TEST(GnomeKeyboardHook, TheExtensionLeavingTheBusEndsTheHook)
{
    HookRig rig;
    ASSERT_TRUE(rig.start());
    rig.hook->grab(kShortcuts);
    auto events = rig.shell->events;
    events.gone();
    EXPECT_TRUE(test::processEventsUntil([&] { return rig.lost; }, 1s));
    EXPECT_EQ(rig.hook->frontmostApplication(), std::nullopt);
    rig.events.clear();
    events.activated(0);
    events.focusChanged(5, kChromium);
    EXPECT_TRUE(rig.events.isEmpty());
    EXPECT_FALSE(rig.shell->calls.contains("Grab 100") && rig.shell->calls.count("Grab 100") > 1);
}

namespace {

// A panel that paints one solid colour, which the test changes.
class SolidPanel final : public QWidget {
public:
    QColor colour = QColor(200, 40, 40);
    SolidPanel()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowTitle(QStringLiteral("Vexlo switcher"));
        resize(100, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width() / 2, height()), colour);
    }
};

} // namespace

TEST(GnomeDesktopWindows, FindsTheWindowsThroughTheExtension)
{
    auto shell = std::make_shared<FakeGnomeShell>();
    shell->windowList = std::vector<GnomeShell::Window>{
        {3, kTerminal, {0, 0, 300, 200}, false},
        {5, kChromium, {10, 20, 800, 600}, true},
        {6, kChromium, {50, 60, 400, 300}, false},
    };
    QStringList log;
    GnomeDesktopWindows windows(shell, [&log](const QString &line) { log << line; });
    EXPECT_EQ(windows.activeWindow(), WindowId(5));
    EXPECT_EQ(windows.processOf(5), kChromium);
    EXPECT_EQ(windows.windowsOf(kChromium), QList<WindowId>({5, 6}));
    const std::optional<WindowFrame> frame = windows.frameOf(6);
    ASSERT_TRUE(frame);
    EXPECT_EQ(QRectF(frame->x, frame->y, frame->width, frame->height), QRectF(50, 60, 400, 300));
    EXPECT_EQ(windows.frameOf(99), std::nullopt);
    EXPECT_EQ(shell->calls.count("Windows"), 1) << "one look serves the lookups in a row";

    shell->windowList.reset();
    EXPECT_EQ(windows.activeWindow(), std::nullopt);
    EXPECT_EQ(windows.activeWindow(), std::nullopt);
    EXPECT_EQ(log, QStringList({"Vexlo's GNOME Shell extension gave no window list: fake failure"})) << "said once";
}

TEST(GnomeDesktopWindows, PanelsNeverMapAndEveryFrameTheyPaintGoesToTheShell)
{
    auto shell = std::make_shared<FakeGnomeShell>();
    GnomeDesktopWindows windows(shell, [](const QString &) {});
    SolidPanel panel;
    windows.preparePanel(panel);
    EXPECT_TRUE(windows.compositing());

    bool placed = false;
    windows.showPanel(panel, QRect(300, 400, 100, 40), [&] { placed = true; });
    EXPECT_TRUE(placed);
    const QString name = QStringLiteral("Vexlo switcher");
    ASSERT_TRUE(test::processEventsUntil([&] { return shell->panels.count(name); }, 2s));
    EXPECT_FALSE(panel.windowHandle() && panel.windowHandle()->isExposed()) << "no window of ours on screen";
    const auto shown = shell->panels.at(name);
    EXPECT_EQ(shown.geometry, QRect(300, 400, 100, 40));
    ASSERT_EQ(shown.pixels.size(), QSize(100, 40));
    EXPECT_EQ(shown.pixels.pixelColor(10, 20), QColor(200, 40, 40));
    EXPECT_EQ(shown.pixels.pixelColor(90, 20).alpha(), 0) << "clear where the panel paints nothing";

    // A repaint is a new frame; so is a move.
    panel.colour = QColor(40, 200, 40);
    panel.update();
    ASSERT_TRUE(test::processEventsUntil([&] { return shell->panels.at(name).pixels.pixelColor(10, 20) == panel.colour; }, 2s));
    windows.showPanel(panel, QRect(10, 10, 100, 40), {});
    ASSERT_TRUE(test::processEventsUntil([&] { return shell->panels.at(name).geometry == QRect(10, 10, 100, 40); }, 2s));

    windows.hidePanel(panel);
    EXPECT_EQ(shell->panels.count(name), 0u);
    const qsizetype sent = shell->calls.count("ShowPanel " + name);
    panel.update();
    test::processEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(shell->calls.count("ShowPanel " + name), sent) << "a hidden panel sends nothing";
}

TEST(GnomeClipboard, TheShellTakesTheText)
{
    auto shell = std::make_shared<FakeGnomeShell>();
    GnomeClipboard clipboard(shell);
    clipboard.replaceText(QStringLiteral("https://example.org/a"));
    clipboard.handOver(100ms);
    EXPECT_EQ(shell->clipboard, QStringList({"https://example.org/a"}));
}

TEST(GnomeExtensionSetup, EditsGnomesListOfExtensionsOnlyWhereItCanReadIt)
{
    const struct {
        const char *name;
        const char *list;
        std::optional<QString> added;
        std::optional<QString> removed;
    } rows[] = {
        {"empty, typed", "@as []", QStringLiteral("['vexlo@vexlo.com']"), QStringLiteral("[]")},
        {"others", "['a@b.org', 'c@d']", QStringLiteral("['a@b.org', 'c@d', 'vexlo@vexlo.com']"), QStringLiteral("['a@b.org', 'c@d']")},
        {"ours already", "['vexlo@vexlo.com', 'a@b']", QStringLiteral("['a@b', 'vexlo@vexlo.com']"), QStringLiteral("['a@b']")},
        {"an escaped quote", R"(['it\'s@x'])", std::nullopt, std::nullopt},
        {"double quotes", R"(["it's@x"])", std::nullopt, std::nullopt},
        {"not a list", "error", std::nullopt, std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(editStringList(QString::fromUtf8(row.list), QStringLiteral("vexlo@vexlo.com"), true), row.added);
        EXPECT_EQ(editStringList(QString::fromUtf8(row.list), QStringLiteral("vexlo@vexlo.com"), false), row.removed);
    }
}

namespace {

// GNOME's settings as gsettings shows them, kept in a map.
struct SetupRig {
    test::TempHome home;
    std::map<QString, QString> settings{{"enabled-extensions", "['a@b']"}, {"disabled-extensions", "['vexlo@vexlo.com']"}};
    bool gsettingsWorks = true;
    GnomeExtensionSetup setup;

    SetupRig()
    {
        setup.version = gnome::bundledExtensionVersion();
        setup.dataHome = home.file(QStringLiteral("share"));
        setup.dataDirs = {home.file(QStringLiteral("system"))};
        setup.gsettings = [this](const QStringList &arguments, QString &error) -> std::optional<QString> {
            if (!gsettingsWorks || arguments.value(1) != "org.gnome.shell") {
                error = QStringLiteral("No such schema");
                return std::nullopt;
            }
            if (arguments.value(0) == "get")
                return settings[arguments.value(2)];
            settings[arguments.value(2)] = arguments.value(3);
            return QString();
        };
    }
    QString installed(const QString &file) const
    {
        QFile f(setup.installFolder() + QLatin1Char('/') + file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

QString repositoryFile(const QString &name)
{
    QFile f(QStringLiteral(VEXLO_SOURCE_DIR "/gnome-shell-extension/") + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

} // namespace

TEST(GnomeExtensionSetup, InstallsTheExtensionOfThisBuildAndTurnsItOn)
{
    SetupRig rig;
    EXPECT_EQ(rig.setup.version, QStringLiteral("3.7.5"));
    EXPECT_EQ(rig.setup.installedVersion(), std::nullopt);
    EXPECT_EQ(rig.setup.install(), std::nullopt);
    for (const char *file : {"metadata.json", "extension.js", "service.js", "shellApi.js"})
        EXPECT_EQ(rig.installed(QString::fromLatin1(file)), repositoryFile(QString::fromLatin1(file))) << file;
    EXPECT_EQ(rig.setup.installedVersion(), QStringLiteral("3.7.5"));
    EXPECT_EQ(rig.settings["enabled-extensions"], "['a@b', 'vexlo@vexlo.com']");
    EXPECT_EQ(rig.settings["disabled-extensions"], "[]") << "no longer turned off";
    EXPECT_EQ(rig.setup.enabled(), true);

    SetupRig broken;
    broken.gsettingsWorks = false;
    const std::optional<QString> error = broken.setup.install();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains("Extensions app")) << error->toStdString();
    EXPECT_FALSE(broken.installed("metadata.json").isEmpty()) << "the files are there all the same";
}

TEST(GnomeExtensionSetup, TheNoticeSaysWhatIsMissingAndThatGnomeLoadsItAtTheNextLogIn)
{
    {
        SetupRig rig;
        EXPECT_TRUE(gnomeExtensionNotice(rig.setup, QStringLiteral("3.7.5")).text.isEmpty()) << "running in our version";
    }
    {
        SetupRig rig;
        const DesktopNotice notice = gnomeExtensionNotice(rig.setup, QStringLiteral("3.6.0"));
        EXPECT_TRUE(notice.text.contains("version 3.6.0, this Vexlo is 3.7.5")) << notice.text.toStdString();
        EXPECT_TRUE(notice.text.contains("next log-in")) << notice.text.toStdString();
        EXPECT_TRUE(notice.action);
    }
    SetupRig rig;
    DesktopNotice notice = gnomeExtensionNotice(rig.setup, std::nullopt);
    EXPECT_TRUE(notice.text.contains("needs Vexlo's GNOME Shell extension")) << notice.text.toStdString();
    EXPECT_EQ(notice.actionLabel, QStringLiteral("Install GNOME Shell extension"));
    ASSERT_TRUE(notice.action);
    const QString after = notice.action();
    EXPECT_TRUE(after.contains("installed and turned on")) << after.toStdString();
    EXPECT_TRUE(after.contains("next time you log in")) << after.toStdString();
    // Installed and on, GNOME not restarted yet: no button, the log-in said.
    notice = gnomeExtensionNotice(rig.setup, std::nullopt);
    EXPECT_TRUE(notice.text.contains("next time you log in")) << notice.text.toStdString();
    EXPECT_FALSE(notice.action);
}
