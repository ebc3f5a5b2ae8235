// SPDX-License-Identifier: MIT
// sway's side of the compositor seam without a compositor: the IPC framing,
// recorded trees and events, the bindings we make and the user's own, and
// the hook and window finder against a stand-in socket that records every
// command and sends the events a test writes.
#include "platform/fakes/FakeProcessTree.h"
#include "platform/fakes/FakeScheduler.h"
#include "platform/sway/SwayBindings.h"
#include "platform/sway/SwayDesktopWindows.h"
#include "platform/sway/SwayIpc.h"
#include "platform/sway/SwayKeyboardHook.h"
#include "platform/sway/SwayTree.h"
#include "platform/wayland/ModifierWatchWindow.h"
#include "support/EventLoop.h"
#include "support/FakeSway.h"
#include "support/KeyEvents.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace vexlo;
using namespace std::chrono_literals;

namespace {

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(VEXLO_SWAY_FIXTURES "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// The recorded events, one JSON object per line.
QList<QByteArray> recordedWindowEvents()
{
    QList<QByteArray> events;
    for (const QByteArray &line : fixture("window-events.json").split('\n')) {
        if (!line.trimmed().isEmpty())
            events << line;
    }
    return events;
}

QByteArray windowEvent(const char *change, qint64 id, pid_t pid, const char *title = "w")
{
    return QStringLiteral(R"({"change":"%1","container":{"id":%2,"type":"con","pid":%3,"name":"%4","app_id":"x",)"
                          R"("focused":true,"rect":{"x":0,"y":0,"width":10,"height":10}}})")
        .arg(QLatin1String(change))
        .arg(id)
        .arg(pid)
        .arg(QLatin1String(title))
        .toUtf8();
}

QByteArray bindingEvent(const QString &command)
{
    return QStringLiteral(R"({"change":"run","binding":{"command":"%1","event_state_mask":["Ctrl"],"input_code":23,)"
                          R"("symbol":null,"input_type":"keyboard"}})")
        .arg(command)
        .toUtf8();
}

} // namespace

TEST(SwayIpc, FramesSurviveAnySplitAndBadStreamsStayBroken)
{
    const QByteArray stream = sway::encode(sway::getTree, "{\"a\":1}") + sway::encode(sway::windowEvent, "{}");
    {
        SCOPED_TRACE("one byte at a time");
        sway::Decoder decoder;
        QList<sway::Message> messages;
        for (char byte : stream) {
            decoder.feed(QByteArray(1, byte));
            while (auto message = decoder.next())
                messages << *message;
        }
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages[0].type, sway::getTree);
        EXPECT_EQ(messages[0].payload, "{\"a\":1}");
        EXPECT_EQ(messages[1].type, sway::windowEvent);
        EXPECT_EQ(decoder.buffered(), 0);
    }
    struct Row {
        const char *name;
        QByteArray bytes;
    };
    QByteArray oversized("i3-ipc", 6);
    const std::uint32_t huge = sway::maxPayload + 1, type = 4;
    oversized.append(reinterpret_cast<const char *>(&huge), 4).append(reinterpret_cast<const char *>(&type), 4);
    for (const Row &row : {Row{"not IPC", "HTTP/1.1 200 OK\r\n\r\n"}, Row{"a length over the cap", oversized}}) {
        SCOPED_TRACE(row.name);
        sway::Decoder decoder;
        decoder.feed(row.bytes);
        EXPECT_FALSE(decoder.next());
        EXPECT_TRUE(decoder.broken());
        decoder.feed(sway::encode(sway::getTree, "{}"));
        EXPECT_FALSE(decoder.next()) << "a broken stream yields nothing more";
    }
}

TEST(SwayTree, RecordedTreeGivesWindowsInFocusOrder)
{
    const std::optional<sway::Tree> tree = sway::parseTree(fixture("tree-switch.json"));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->windows.size(), 3u);
    // The key window has the focus, Chromium had it before, the terminal before that.
    EXPECT_EQ(tree->windows[0].title, QStringLiteral("Vexlo keys"));
    EXPECT_EQ(tree->windows[1].pid, 4083);
    EXPECT_EQ(tree->windows[1].appId, QStringLiteral("chromium-browser"));
    EXPECT_EQ(tree->windows[2].appId, QStringLiteral("foot"));
    const sway::Window *chromium = tree->find(5);
    ASSERT_TRUE(chromium);
    EXPECT_EQ(chromium->frame.x, 0);
    EXPECT_EQ(chromium->frame.y, 25);
    EXPECT_EQ(chromium->frame.width, 640);
    EXPECT_EQ(chromium->frame.height, 775);

    for (const QByteArray &junk : {QByteArray("[]"), QByteArray("{"), QByteArray("\"x\""), QByteArray()})
        EXPECT_FALSE(sway::parseTree(junk)) << junk.constData();
    // A hostile depth is cut off, not followed into a stack overflow.
    QByteArray deep;
    for (int i = 0; i < 5000; ++i)
        deep += "{\"nodes\":[";
    deep += "{}";
    for (int i = 0; i < 5000; ++i)
        deep += "]}";
    const auto parsed = sway::parseTree(deep);
    EXPECT_TRUE(!parsed || parsed->windows.empty());
}

TEST(SwayTree, RecordedEventsAndReplies)
{
    QStringList changes;
    for (const QByteArray &event : recordedWindowEvents()) {
        const auto change = sway::parseWindowEvent(event);
        ASSERT_TRUE(change);
        changes << change->change;
        EXPECT_EQ(change->window.pid, 4083);
        EXPECT_EQ(change->window.id, 5);
    }
    EXPECT_EQ(changes, QStringList({"new", "title", "focus", "title", "close"}));
    // Chromium has no title yet when it maps.
    EXPECT_TRUE(sway::parseWindowEvent(recordedWindowEvents().first())->window.title.isEmpty());

    EXPECT_EQ(sway::parseBindingCommand(bindingEvent("nop vexlo 48 262144")), QStringLiteral("nop vexlo 48 262144"));
    EXPECT_FALSE(sway::parseBindingCommand(R"({"change":"run","binding":{}})"));
    EXPECT_FALSE(sway::parseWindowEvent(R"({"change":"focus"})"));

    EXPECT_FALSE(sway::commandError(R"([{"success":true},{"success":true}])"));
    EXPECT_EQ(sway::commandError(R"([{"success":true},{"success":false,"error":"Unknown command"}])"),
              QStringLiteral("Unknown command"));
    EXPECT_TRUE(sway::commandError("garbage"));
}

TEST(SwayBindings, CommandsNameTheCombinationAndNothingElse)
{
    const KeyCombination ctrlTab{48, 0x40000}, ctrlShiftTab{48, 0x60000}, copy{8, 0x120000};
    EXPECT_EQ(sway::bindCommand(ctrlTab), QStringLiteral("bindcode --no-warn Control+23 nop vexlo 48 262144"));
    EXPECT_EQ(sway::bindingKey(ctrlShiftTab), QStringLiteral("Control+Shift+23"));
    EXPECT_EQ(sway::bindingKey(copy), QStringLiteral("Shift+Mod4+54"));
    EXPECT_FALSE(sway::bindingKey({9999, 0x40000})) << "a key outside the table is never bound";
    for (const KeyCombination &c : {ctrlTab, ctrlShiftTab, copy}) {
        const auto back = sway::combinationFromCommand(sway::bindCommand(c)->section(QLatin1Char(' '), 3));
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->sameKeys(c));
    }
    for (const char *foreign : {"nop other 48 262144", "exec foot", "nop vexlo 48", "nop vexlo x 1", "nop vexlo 48 1 2"})
        EXPECT_FALSE(sway::combinationFromCommand(QLatin1String(foreign))) << foreign;
    // Keys read back from the record file go into commands only in our own shape.
    EXPECT_EQ(sway::unbindCommand(QStringLiteral("Control+Shift+23")), QStringLiteral("unbindcode Control+Shift+23"));
    for (const char *planted : {"Control+23; exec rm -rf ~", "Control+23 nop", "", "Hyper+23", "Control+2345"})
        EXPECT_FALSE(sway::unbindCommand(QLatin1String(planted))) << planted;
}

TEST(SwayBindings, TheUsersOwnBindingsAreLeftAlone)
{
    const std::vector<KeyCombination> wanted{{48, 0x40000, true}, {48, 0x60000, true}, {8, 0x120000}};
    struct Row {
        const char *name;
        const char *config;
        std::vector<int> taken; // indexes into wanted
    };
    const Row rows[] = {
        {"nothing bound", "bindsym $mod+Return exec foot\n", {}},
        {"bindsym Ctrl+Tab", "bindsym Ctrl+Tab focus next\n", {0}},
        {"modifier order and case", "bindsym shift+control+tab focus prev\n", {1}},
        {"through a variable", "set $mod Mod4\nbindsym $mod+Shift+c reload\n", {2}},
        {"a longer variable name first", "set $m Mod1\nset $mod Mod4\nbindsym $mod+Shift+c reload\n", {2}},
        {"by key code with flags", "bindcode --release --no-repeat Control+23 exec x\n", {0}},
        {"inside a block", "bindsym {\n  Ctrl+Tab focus next\n}\n", {0}},
        {"only in another mode", "mode \"resize\" {\n  bindsym Ctrl+Tab resize grow width\n}\n", {}},
        {"commented out", "# bindsym Ctrl+Tab focus next\n", {}},
        {"other modifiers", "bindsym Ctrl+Mod1+Tab focus next\n", {}},
        {"unknown modifier", "bindsym Hyper+Tab nop\n", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<KeyCombination> expected;
        for (int i : row.taken)
            expected.push_back(wanted[size_t(i)]);
        EXPECT_EQ(sway::configuredBindings(QString::fromUtf8(row.config), wanted), expected);
    }
}

namespace {

constexpr pid_t kChromium = 4083;
constexpr pid_t kTerminal = 4200;
constexpr pid_t kVexlo = 4300;

// A hook on a stand-in sway: Chromium, a terminal and a Vexlo process.
struct HookRig {
    test::FakeSway sway;
    test::TempHome home;
    FakeProcessTree processes;
    FakeScheduler scheduler;
    QStringList log;
    QStringList events;
    bool lost = false;
    std::unique_ptr<SwayKeyboardHook> hook;

    HookRig()
    {
        processes.add(kChromium, 1, QStringLiteral("/usr/lib/chromium/chromium"));
        processes.add(kTerminal, 1, QStringLiteral("/usr/bin/foot"));
        processes.add(kVexlo, 1, QStringLiteral("/usr/bin/vexlo"));
        sway.setTree(treeFocusing(kChromium));
    }

    static QByteArray treeFocusing(pid_t pid)
    {
        return QStringLiteral(R"({"type":"root","id":1,"focus":[3],"nodes":[{"type":"output","id":3,"focus":[4],)"
                              R"("nodes":[{"type":"workspace","id":4,"focus":[5],"nodes":[{"type":"con","id":5,"pid":%1,)"
                              R"("focused":true,"name":"w","rect":{"x":0,"y":0,"width":800,"height":600}}]}]}]})")
            .arg(pid)
            .toUtf8();
    }

    QString record() const { return home.file(QStringLiteral("vexlo-sway-bindings")); }

    bool start()
    {
        hook = std::make_unique<SwayKeyboardHook>(SwayKeyboardHook::Options{
            sway.path(), record(), processes, scheduler,
            [this](ModifierWatch::FlagsChanged report) { return std::make_unique<ModifierWatchWindow>(scheduler, report); },
            [](pid_t pid) { return pid == kVexlo; },
            [this](const QString &line) { log << line; }, 300ms});
        return hook->start(
            test::recordKeys(events),
            [this] { lost = true; });
    }
    void send(std::uint32_t type, const QByteArray &payload)
    {
        sway.emitEvent(type, payload);
        // Each event is followed by a round trip of ours, so it has been read.
        test::processEventsUntil([] { return false; }, 50ms);
    }
    bool commandsArrive(const QStringList &expected)
    {
        return test::processEventsUntil([&] { return sway.commands() == expected; }, 2s);
    }
};

const std::vector<KeyCombination> kShortcuts{{48, 0x40000, true}, {48, 0x60000, true}, {8, 0x120000}};
const QString kBind = QStringLiteral("bindcode --no-warn Control+23 nop vexlo 48 262144; "
                                     "bindcode --no-warn Control+Shift+23 nop vexlo 48 393216; "
                                     "bindcode --no-warn Shift+Mod4+54 nop vexlo 8 1179648");
const QString kUnbind = QStringLiteral("unbindcode Control+23; unbindcode Control+Shift+23; unbindcode Shift+Mod4+54");

} // namespace

TEST(SwayKeyboardHook, BindsOnlyWhileABrowserHasTheFocus)
{
    HookRig rig;
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(rig.hook->frontmostApplication(), QStringLiteral("org.chromium.Chromium"));
    EXPECT_EQ(rig.hook->grab(kShortcuts), 3);
    EXPECT_EQ(rig.sway.commands(), QStringList({kBind}));
    EXPECT_TRUE(QFile::exists(rig.record())) << "what is bound is written down";

    struct Step {
        const char *name;
        QByteArray event;
        QStringList commands; // sent because of this event
        std::optional<QString> front;
    };
    const Step steps[] = {
        {"a terminal gets the focus: its Control+Tab is its own", windowEvent("focus", 7, kTerminal), {kUnbind}, std::nullopt},
        {"a window that vanished at once", windowEvent("focus", 8, 99999), {}, std::nullopt},
        {"back to Chromium", windowEvent("focus", 5, kChromium), {kBind}, QStringLiteral("org.chromium.Chromium")},
        {"our own key window takes the focus: nothing changes", windowEvent("focus", 9, kVexlo), {},
         QStringLiteral("org.chromium.Chromium")},
        {"a title change is no focus change", windowEvent("title", 7, kTerminal), {}, QStringLiteral("org.chromium.Chromium")},
        {"garbage in a window event", "{\"change\":", {}, QStringLiteral("org.chromium.Chromium")},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        rig.sway.clearCommands();
        rig.send(sway::windowEvent, step.event);
        EXPECT_TRUE(rig.commandsArrive(step.commands)) << rig.sway.commands().join(" | ").toStdString();
        EXPECT_EQ(rig.hook->frontmostApplication(), step.front);
    }

    rig.sway.clearCommands();
    rig.hook->stop();
    EXPECT_EQ(rig.sway.commands(), QStringList({kUnbind}));
    EXPECT_FALSE(QFile::exists(rig.record())) << "nothing left to undo";
}

TEST(SwayKeyboardHook, BindingEventsBecomeKeyPressesAndTheKeyWindowWatchesTheRelease)
{
    HookRig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.hook->grab(kShortcuts), 3);
    rig.send(sway::bindingEvent, bindingEvent(QStringLiteral("nop vexlo 48 262144")));
    EXPECT_EQ(rig.events, QStringList({"flags 40000", "key 48 40000"}));
    // A moment later the key window takes the focus and reads the keyboard's state with it:
    // no Control is held on this test's keyboard, which is the case of a
    // release that came before the focus did. It is the release.
    rig.scheduler.advance(SwayKeyboardHook::keyboardHandoverDelay);
    EXPECT_TRUE(test::processEventsUntil([&] { return rig.events.size() >= 3; }, 2s));
    EXPECT_EQ(rig.events, QStringList({"flags 40000", "key 48 40000", "flags 0"}));
    rig.events.clear();
    rig.send(sway::bindingEvent, bindingEvent(QStringLiteral("nop vexlo 48 393216")));
    // Where the focus does not come at all, the switch ends after the
    // time-out instead of running for ever.
    rig.scheduler.advance(SwayKeyboardHook::keyboardHandoverDelay + ModifierWatch::keyboardTimeout);
    EXPECT_EQ(rig.events, QStringList({"flags 60000", "key 48 60000", "flags 0"}));
    // The copy shortcut ends with its key: no key window.
    rig.events.clear();
    rig.send(sway::bindingEvent, bindingEvent(QStringLiteral("nop vexlo 8 1179648")));
    EXPECT_EQ(rig.events, QStringList({"flags 120000", "key 8 120000"}));
    // The user's own bindings and stale ones of ours mean nothing.
    rig.events.clear();
    rig.send(sway::bindingEvent, bindingEvent(QStringLiteral("exec foot")));
    rig.send(sway::bindingEvent, bindingEvent(QStringLiteral("nop vexlo 12 262144")));
    EXPECT_TRUE(rig.events.isEmpty()) << rig.events.join(", ").toStdString();
}

TEST(SwayKeyboardHook, LeavesTheUsersShortcutsAndCleansUpAfterACrashedLeader)
{
    HookRig rig;
    rig.sway.setConfig(QStringLiteral("set $mod Mod4\nbindsym $mod+Shift+c reload\n"));
    // A leader that died while Chromium had the focus left its bindings
    // behind, and a line that is not ours was planted beside them.
    {
        QFile record(rig.record());
        ASSERT_TRUE(record.open(QIODevice::WriteOnly));
        record.write(rig.sway.path().toUtf8() + "\nControl+23\nControl+23; exec touch /tmp/x\nShift+Mod4+54");
    }
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(rig.sway.commands(), QStringList({"unbindcode Control+23", "unbindcode Shift+Mod4+54"}));
    rig.sway.clearCommands();
    EXPECT_EQ(rig.hook->grab(kShortcuts), 2);
    EXPECT_EQ(rig.sway.commands(), QStringList({QStringLiteral("bindcode --no-warn Control+23 nop vexlo 48 262144; "
                                                               "bindcode --no-warn Control+Shift+23 nop vexlo 48 393216")}));
    EXPECT_TRUE(rig.log.contains(QStringLiteral("Your sway configuration binds Shift+Mod4+54 already; Vexlo leaves that shortcut to it")))
        << rig.log.join("\n").toStdString();
}

TEST(SwayKeyboardHook, ACompositorThatMisbehavesIsNotSupportedAndNothingHangs)
{
    struct Row {
        const char *name;
        test::FakeSway::Answer answer;
    };
    QByteArray oversized("i3-ipc", 6);
    const std::uint32_t huge = 1u << 30, type = sway::getTree;
    oversized.append(reinterpret_cast<const char *>(&huge), 4).append(reinterpret_cast<const char *>(&type), 4);
    const Row rows[] = {
        {"garbage", [](std::uint32_t, const QByteArray &) { return std::optional<QByteArray>("HTTP/1.0 400\r\n\r\n"); }},
        {"a reply over any sane size", [oversized](std::uint32_t, const QByteArray &) { return std::optional(oversized); }},
        {"no answer", [](std::uint32_t, const QByteArray &) { return std::optional<QByteArray>(QByteArray()); }},
        {"a tree that is not JSON",
         [](std::uint32_t t, const QByteArray &) { return std::optional(sway::encode(t, "{not json")); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HookRig rig;
        rig.sway.setAnswer(row.answer);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(rig.start());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        ASSERT_FALSE(rig.log.isEmpty());
        EXPECT_TRUE(rig.log.last().endsWith(QLatin1String("keyboard shortcuts are not supported here")))
            << rig.log.last().toStdString();
    }
    {
        SCOPED_TRACE("no socket at all");
        HookRig rig;
        rig.hook = std::make_unique<SwayKeyboardHook>(SwayKeyboardHook::Options{
            rig.home.file(QStringLiteral("nothing")), rig.record(), rig.processes, rig.scheduler, nullptr, [](pid_t) { return false; },
            [&rig](const QString &line) { rig.log << line; }, 300ms});
        EXPECT_FALSE(rig.hook->start([](const KeyboardEvent &) { return KeyVerdict{}; }, [] {}));
    }
    {
        SCOPED_TRACE("the compositor goes away under a running hook");
        HookRig rig;
        ASSERT_TRUE(rig.start());
        rig.hook->grab(kShortcuts);
        rig.sway.closeAll();
        EXPECT_TRUE(test::processEventsUntil([&] { return rig.lost; }, 2s));
        EXPECT_FALSE(rig.hook->frontmostApplication());
        rig.hook->stop(); // after the loss: nothing to do, nothing to crash on
    }
}

TEST(SwayDesktopWindows, TheFrontWindowIsNeverOneOfOurs)
{
    test::FakeSway sway;
    sway.setTree(fixture("tree-switch.json"));
    QStringList log;
    SwayDesktopWindows windows({sway.path(), [](pid_t pid) { return pid == 4300; },
                                [&log](const QString &line) { log << line; }, 300ms});
    const auto active = windows.activeWindow();
    ASSERT_TRUE(active);
    EXPECT_EQ(*active, 5u) << "Chromium, though our key window has the focus";
    EXPECT_EQ(windows.processOf(*active), kChromium);
    EXPECT_EQ(windows.windowsOf(kChromium), QList<WindowId>({5}));
    const auto frame = windows.frameOf(7);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->x, 640);
    EXPECT_FALSE(windows.frameOf(12345));
    EXPECT_TRUE(windows.compositing());

    sway.setAnswer([](std::uint32_t, const QByteArray &) { return std::optional<QByteArray>("junk"); });
    EXPECT_FALSE(windows.activeWindow()) << "a broken answer means no front window, not a crash";
}
