// SPDX-License-Identifier: MIT
// The leader's keyboard hook on the real X server: keys typed with xdotool
// (XTEST) into a recording window, notifications read from the private
// session bus by a second connection.
#include "support/HostProcess.h"
#include "support/TempDir.h"

#include "platform/dbus/DBusNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace vexlo;
using namespace vexlo::test;

namespace {

using Clock = std::chrono::steady_clock;
using Post = QPair<QString, QVariantMap>;

// Types real key events with xdotool and watches both ends: BusWatch collects the notifications,
// and a Recorder window reports the keys that still reach an application. A swallowed shortcut
// shows up at the first and not at the second. The fixture waits for the leader's hook before it
// opens a recorder that passes for Opera, and KeyboardMap changes the server's keyboard to make
// the leader grab again. Keyboard map and lock keys belong to the X server and not to a test, so
// whoever changes them puts them back. The tests outside the fixture cover a lost display, a
// missing window manager and no display at all.
const QString kOpera = QStringLiteral("com.operasoftware.Opera");
const QString kLeaderReady = QStringLiteral("Event tap setup complete (we are the leader)");
// These differ from the key codes in the shortcut settings: Tab is 23 here and 48 there, as the
// hook's own log line "key code 48 (X keycode 23)" shows.
constexpr int kTab = 23;     // X keycodes of the virtual server's keyboard
constexpr int kC = 54;
constexpr int kControl = 37;

bool xdotool(const QStringList &arguments)
{
    // Waits for xdotool to finish. A program that cannot be started or crashes gives a negative
    // result and so counts as a failure, but success says nothing yet about the leader having
    // handled the keys.
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// A window that prints the key events it receives.
class Recorder {
public:
    explicit Recorder(const QString &program, const QStringList &arguments = {})
    {
        m_process.start(program, arguments);
        EXPECT_TRUE(waitFor(QStringLiteral("window "))) << program.toStdString();
        // The recorder first prints "window " and its id; mid(7) cuts off those seven characters.
        // Clearing the lines afterwards lets later counts start at zero.
        m_window = m_lines.isEmpty() ? QString() : m_lines.last().mid(7);
        m_lines.clear();
    }
    ~Recorder()
    {
        m_process.kill();
        // Reaps the killed process before the QProcess object is destroyed.
        m_process.waitForFinished(2000);
    }
    // Brings the window to the front through the window manager, which may
    // still be starting.
    void activate()
    {
        const auto deadline = Clock::now() + 5s;
        // --sync makes xdotool wait until the window is really active, so keys typed next go to
        // it. Running into the deadline is not reported here; it shows in the checks that follow.
        while (!xdotool({"windowactivate", "--sync", m_window}) && Clock::now() < deadline)
            QThread::msleep(50);
    }

    // Looks through all lines recorded so far and removes none, so it returns at once for an event
    // that has already happened.
    bool waitFor(const QString &prefix, std::chrono::milliseconds limit = 5s)
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            read();
            for (const QString &line : m_lines) {
                if (line.startsWith(prefix))
                    return true;
            }
            if (Clock::now() > deadline)
                return false;
            // Lets QProcess take in output without a running event loop, and paces the loop at up
            // to 20 ms a turn.
            m_process.waitForReadyRead(20);
        }
    }
    int presses(int keycode)
    {
        read();
        return int(std::count_if(m_lines.cbegin(), m_lines.cend(), [&](const QString &line) {
            // The space after the number ends the match: without it, keycode 5 would also count
            // "press 54 ".
            return line.startsWith(QStringLiteral("press %1 ").arg(keycode));
        }));
    }
    QStringList lines()
    {
        read();
        return m_lines;
    }
    QString window() const { return m_window; }

private:
    void read()
    {
        // Takes complete lines that QProcess has already buffered and does not wait. A check that
        // a key did not arrive therefore needs a wait for some later event before it.
        while (m_process.canReadLine())
            m_lines << QString::fromLatin1(m_process.readLine()).trimmed();
    }

    QProcess m_process;
    QString m_window;
    QStringList m_lines;
};

// A second client of the bus that records the switch notifications.
class BusWatch {
public:
    // The connection name is fixed, so one BusWatch may exist at a time; the destructor gives the
    // name back for the next test.
    explicit BusWatch(const QString &address)
        : m_connection(QDBusConnection::connectToBus(address, QStringLiteral("keyboard-hook-watch")))
        , m_center(m_connection)
    {
        for (const char *name : {"com.vexlo.ctrlTab", "com.vexlo.ctrlRelease", "com.vexlo.requestShowUI", "com.vexlo.copyUrl"}) {
            // Captures this, so the object must not move. Keeping the bare name pointer is fine
            // because it points to a string literal.
            m_center.observe(QString::fromLatin1(name),
                             [this, name](const QVariantMap &info) { posts.append({QString::fromLatin1(name), info}); });
        }
        EXPECT_TRUE(m_center.isListening());
    }
    ~BusWatch() { QDBusConnection::disconnectFromBus(QStringLiteral("keyboard-hook-watch")); }

    bool waitForCount(qsizetype count, std::chrono::milliseconds limit = 5s)
    {
        const auto deadline = Clock::now() + limit;
        // D-Bus signals reach the observers through this thread's event loop, which runs nowhere
        // else, so the wait has to process events. The count runs since the last take(), which is
        // why a test can wait for 2 and then for 4.
        while (posts.size() < count && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return posts.size() >= count;
    }
    // Takes what arrived so far.
    QList<Post> take() { return std::exchange(posts, {}); }
    void post(const QString &name) { m_center.post(name); }

    QList<Post> posts;

private:
    QDBusConnection m_connection;
    DBusNotificationCenter m_center;
};

// Changes what one key of the X keyboard types, as a keyboard layout switch does.
class KeyboardMap {
public:
    // A null display name makes xcb use DISPLAY. As a client of its own, the map changes the
    // keyboard from outside the leader, which has to notice by itself.
    KeyboardMap() : m_c(xcb_connect(nullptr, nullptr)) {}
    ~KeyboardMap() { xcb_disconnect(m_c); }

    std::vector<xcb_keysym_t> keysyms(xcb_keycode_t keycode)
    {
        auto *reply = xcb_get_keyboard_mapping_reply(m_c, xcb_get_keyboard_mapping(m_c, keycode, 1), nullptr);
        if (!reply)
            return {};
        // Points into the reply, so the symbols are copied before the reply is freed. xcb hands
        // replies over to the caller, who frees them.
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
        std::vector<xcb_keysym_t> result(syms, syms + reply->keysyms_per_keycode);
        std::free(reply);
        return result;
    }
    void set(xcb_keycode_t keycode, const std::vector<xcb_keysym_t> &keysyms)
    {
        // The size of the list is the number of symbols per key, since one keycode is changed. The
        // new mapping holds for all clients of the server.
        xcb_change_keyboard_mapping(m_c, 1, keycode, std::uint8_t(keysyms.size()), keysyms.data());
        xcb_aux_sync();
    }
    // The keycodes of each of the eight modifiers, a fixed number per modifier.
    std::vector<xcb_keycode_t> modifiers()
    {
        auto *reply = xcb_get_modifier_mapping_reply(m_c, xcb_get_modifier_mapping(m_c), nullptr);
        if (!reply)
            return {};
        const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(reply);
        // The list is eight rows of equal length. With 4 keycodes per modifier it has 32 entries,
        // and the sixth modifier starts at 5 * 4 = 20.
        std::vector<xcb_keycode_t> result(keycodes, keycodes + 8 * reply->keycodes_per_modifier);
        std::free(reply);
        return result;
    }
    bool setModifiers(const std::vector<xcb_keycode_t> &keycodes)
    {
        auto *reply = xcb_set_modifier_mapping_reply(
            m_c, xcb_set_modifier_mapping(m_c, std::uint8_t(keycodes.size() / 8), keycodes.data()), nullptr);
        // The X server answers with another status, busy, while an affected key is held down, so
        // the keys must be up before a change.
        const bool done = reply && reply->status == XCB_MAPPING_STATUS_SUCCESS;
        std::free(reply);
        return done;
    }

private:
    // Asks for something trivial and waits for the answer. The server handles one client's
    // requests in order, so the mapping change before it has been processed by then.
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }
    xcb_connection_t *m_c;
};

QVariantMap ctrlTab(const char *direction, bool showUI)
{
    // The maps are compared whole, so these four keys are also the only ones allowed.
    // combineWindows is false as long as a test saves no browser settings.
    return {{"direction", direction}, {"showUI", showUI}, {"combineWindows", false}, {"targetBrowser", kOpera}};
}
const QVariantMap kTarget{{"targetBrowser", kOpera}};
// What Control+Tab gives when released before the show delay: no request to show the window in
// between. It uses kOpera and kTarget and so has to stand after them.
const QList<Post> kQuickSwitch{{"com.vexlo.ctrlTab", ctrlTab("cycle_next", false)}, {"com.vexlo.ctrlRelease", kTarget}};

class KeyboardHookTest : public ::testing::Test {
protected:
    // A skip or a failed ASSERT in here also keeps the test body from running, so the tests can
    // rely on leader and browser being there.
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server (scripts/with-session.sh starts one)";
        // The recorder under a browser's executable name: the identity table takes it for Opera.
        QDir(home.home()).mkpath("opera");
        operaPath = home.file("opera/opera");
        ASSERT_TRUE(QFile::copy(QStringLiteral(KEY_RECORDER), operaPath));
        leader = start();
        // No key may be typed before this line appears, because the shortcuts are not grabbed
        // until then.
        ASSERT_TRUE(leader->waitForLog(kLeaderReady, 10s)) << leader->log().toStdString();
        browser = std::make_unique<Recorder>(operaPath);
        browser->activate();
    }

    std::unique_ptr<HostProcess> start()
    {
        // Hosts started here share the fixture's home and bus, so a second one finds the leader's
        // lock and becomes its follower.
        HostProcess::Options o;
        o.home = home.home();
        o.busAddress = bus.address();
        auto host = std::make_unique<HostProcess>(o);
        EXPECT_TRUE(host->waitForLog("Starting NSApplication run loop", 10s)) << host->log().toStdString();
        return host;
    }

    // Types a key sequence and waits for `count` notifications.
    QList<Post> type(const QStringList &xdotoolArguments, qsizetype count)
    {
        EXPECT_TRUE(xdotool(xdotoolArguments));
        EXPECT_TRUE(watch.waitForCount(count)) << "got " << watch.posts.size() << " of " << count;
        // Returns all that has arrived, which may be more than count. A notification that comes
        // later ends up in the result of the next call.
        return watch.take();
    }

    TempHome home;
    PrivateBus bus;
    // Connects while the fixture is being built, so bus has to be declared above it.
    BusWatch watch{bus.address()};
    QString operaPath;
    std::unique_ptr<HostProcess> leader;
    std::unique_ptr<Recorder> browser;
};

TEST_F(KeyboardHookTest, ShortcutsInABrowserAreSwallowedAndPosted)
{
    // Quick press and release, then a hold past the show delay: a stray show
    // request of the quick one would land between the two.
    EXPECT_EQ(type({"key", "ctrl+Tab"}, 2), kQuickSwitch);
    // Keeps Control down, so the show delay passes: the two notifications awaited next are the
    // quiet switch and the show request.
    ASSERT_TRUE(xdotool({"keydown", "ctrl", "key", "Tab"}));
    ASSERT_TRUE(watch.waitForCount(2));
    ASSERT_TRUE(xdotool({"key", "Tab", "keyup", "ctrl"}));
    ASSERT_TRUE(watch.waitForCount(4));
    EXPECT_EQ(watch.take(), (QList<Post>{{"com.vexlo.ctrlTab", ctrlTab("cycle_next", false)},
                                         {"com.vexlo.requestShowUI", {{"combineWindows", false}, {"targetBrowser", kOpera}}},
                                         {"com.vexlo.ctrlTab", ctrlTab("cycle_next", true)},
                                         {"com.vexlo.ctrlRelease", kTarget}}));

    EXPECT_EQ(type({"key", "ctrl+shift+Tab"}, 2), (QList<Post>{{"com.vexlo.ctrlTab", ctrlTab("cycle_prev", false)},
                                                              {"com.vexlo.ctrlRelease", kTarget}}));
    // xdotool's super is what the settings call Command, so this is the default copy shortcut.
    EXPECT_EQ(type({"key", "shift+super+c"}, 1), (QList<Post>{{"com.vexlo.copyUrl", kTarget}}));

    // With NumLock and then CapsLock on, the same keys still match.
    for (const char *lock : {"Num_Lock", "Caps_Lock"}) {
        SCOPED_TRACE(lock);
        ASSERT_TRUE(xdotool({"key", lock}));
        EXPECT_EQ(type({"key", "ctrl+Tab"}, 2), kQuickSwitch);
        EXPECT_EQ(type({"key", "shift+super+c"}, 1).size(), 1);
        // Pressing the lock key again switches it off. The state lives in the X server and would
        // otherwise stay on for the following tests.
        ASSERT_TRUE(xdotool({"key", lock}));
    }

    EXPECT_TRUE(browser->waitFor(QStringLiteral("release %1 ").arg(kControl)));
    EXPECT_EQ(browser->presses(kTab), 0) << browser->lines().join('\n').toStdString();
    EXPECT_EQ(browser->presses(kC), 0);
    // Control was pressed once for the quick switch, once for the hold, once with Shift and once
    // for each of the two lock keys: five times.
    EXPECT_GE(browser->presses(kControl), 5) << "modifiers are never swallowed";
}

TEST_F(KeyboardHookTest, OtherProgramsGetTheKeysAndNothingIsPosted)
{
    // Not a browser, and a window under a browser's name that names no process.
    for (const QStringList &program : {QStringList{QStringLiteral(KEY_RECORDER)}, QStringList{operaPath, "--no-pid"}}) {
        SCOPED_TRACE(program.join(' ').toStdString());
        Recorder other(program[0], program.mid(1));
        other.activate();
        // The copy shortcut is typed last, so once its C has arrived, both Tab presses before it
        // have arrived too.
        ASSERT_TRUE(xdotool({"key", "ctrl+Tab", "ctrl+shift+Tab", "shift+super+c"}));
        EXPECT_TRUE(other.waitFor(QStringLiteral("press %1 ").arg(kC)));
        EXPECT_EQ(other.presses(kTab), 2);
        // The last number is the X modifier state; 4 is Control alone.
        EXPECT_TRUE(other.lines().contains(QStringLiteral("press %1 4").arg(kTab))) << "Control+Tab arrives unchanged";
    }
    // The browser again: the first notification is its own, so nothing came before.
    browser->activate();
    EXPECT_EQ(type({"key", "ctrl+Tab"}, 2).first(), (Post{"com.vexlo.ctrlTab", ctrlTab("cycle_next", false)}));
}

TEST_F(KeyboardHookTest, ANewShortcutIsGrabbedAndTheOldOneReleased)
{
    QDir(home.config()).mkpath("Vexlo");
    const auto saveAndAnnounce = [&](int switchModifiers, int switchKey = 48) {
        QFile file(home.config() + "/Vexlo/shortcuts.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The placeholders are filled by number, not by position: the first arg() is %1, the
        // modifiers, although %2 comes earlier in the text. 1179648 is 0x120000, Shift and
        // Command.
        file.write(QStringLiteral(R"({"tabSwitch":{"keyCode":%2,"modifiers":%1},"copyUrl":{"keyCode":8,"modifiers":1179648}})")
                       .arg(switchModifiers)
                       .arg(switchKey)
                       .toUtf8());
        // Closing writes the file out, so the leader finds the new content when the announcement
        // makes it reload.
        file.close();
        // The log line repeats with each reload, so the wait is for one more than before and not
        // for the line as such.
        const qsizetype before = leader->log().count("Keyboard hook follows the new shortcuts");
        watch.post("com.vexlo.shortcutsChanged");
        const auto deadline = Clock::now() + 5s;
        while (leader->log().count("Keyboard hook follows the new shortcuts") == before && Clock::now() < deadline)
            leader->waitForLog("\n", 20ms);
        // Leaves the lambda but not the test, which goes on with the old shortcuts in force.
        ASSERT_GT(leader->log().count("Keyboard hook follows the new shortcuts"), before) << leader->log().toStdString();
    };

    // Control+Option+Tab: the window manager holds Control+Alt+Tab, which is
    // named in the log; the Shift variant is still ours.
    saveAndAnnounce(0x40000 | 0x80000);
    EXPECT_TRUE(leader->log().contains(
        "Keyboard hook: Control+Alt+key code 48 (X keycode 23) is already grabbed by another program"))
        << leader->log().toStdString();
    EXPECT_EQ(type({"key", "ctrl+alt+shift+Tab"}, 2), (QList<Post>{{"com.vexlo.ctrlTab", ctrlTab("cycle_prev", false)},
                                                                  {"com.vexlo.ctrlRelease", kTarget}}));

    // A key code no keyboard has: named in the log, the copy shortcut still grabbed.
    saveAndAnnounce(0x40000, 10);
    EXPECT_TRUE(leader->log().contains("Keyboard hook: the keyboard has no key for key code 10, its shortcut is not grabbed"));
    EXPECT_EQ(type({"key", "shift+super+c"}, 1), (QList<Post>{{"com.vexlo.copyUrl", kTarget}}));

    // Control+Command+Tab.
    saveAndAnnounce(0x40000 | 0x100000);
    ASSERT_TRUE(xdotool({"key", "ctrl+Tab"}));
    EXPECT_TRUE(browser->waitFor(QStringLiteral("press %1 ").arg(kTab))) << "the old shortcut reaches the browser again";
    EXPECT_EQ(type({"key", "ctrl+super+Tab"}, 2), (QList<Post>{{"com.vexlo.ctrlTab", ctrlTab("cycle_next", false)},
                                                              {"com.vexlo.ctrlRelease", kTarget}}));
    // The one press is the Control+Tab from above. All the other Tabs in this test were swallowed.
    EXPECT_EQ(browser->presses(kTab), 1);
}

// "Cycle through all windows" saved by another instance after the leader
// started reaches the notifications.
TEST_F(KeyboardHookTest, TheBrowsersWindowSettingTravelsWithTheSwitch)
{
    QDir(home.config()).mkpath("Vexlo");
    QFile file(home.config() + "/Vexlo/browser_config.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"([{"id":"com.operasoftware.Opera","name":"Opera","nativeMessagingPath":"opera/NativeMessagingHosts",)"
               R"("isEnabled":true,"combineAllWindows":true,"appName":"opera"}])");
    // Nothing is announced after this write, so the running leader has to pick up the change from
    // the file by itself.
    file.close();
    QVariantMap all = ctrlTab("cycle_next", false);
    all["combineWindows"] = true;
    // Control stays down until the show request has come, because that notification carries the
    // window setting too.
    ASSERT_TRUE(xdotool({"keydown", "ctrl", "key", "Tab"}));
    ASSERT_TRUE(watch.waitForCount(2));
    ASSERT_TRUE(xdotool({"keyup", "ctrl"}));
    ASSERT_TRUE(watch.waitForCount(3));
    EXPECT_EQ(watch.take(), (QList<Post>{{"com.vexlo.ctrlTab", all},
                                         {"com.vexlo.requestShowUI", {{"combineWindows", true}, {"targetBrowser", kOpera}}},
                                         {"com.vexlo.ctrlRelease", kTarget}}));
}

TEST_F(KeyboardHookTest, AFollowerTakesTheKeysOver)
{
    auto follower = start();
    const pid_t dead = leader->pid();
    leader->signal(SIGKILL);
    // The killed leader is a child of this test. Until it is waited for, its process id still
    // exists and the lock would seem to have a living owner.
    leader->waitForExit(2s);
    ASSERT_TRUE(follower->waitForLog("Successfully became event tap leader after detecting dead leader", 6s))
        << follower->log().toStdString();
    EXPECT_TRUE(follower->log().contains(QStringLiteral("Detected dead leader (PID %1)").arg(dead)));
    EXPECT_EQ(type({"key", "ctrl+Tab"}, 2), kQuickSwitch);

    // A clean resignation: the keys are free by the time the next one grabs them.
    auto third = start();
    const auto terminated = Clock::now();
    follower->signal(SIGTERM);
    ASSERT_TRUE(third->waitForLog("Successfully became new event tap leader after resignation", 1s))
        << third->log().toStdString();
    EXPECT_LT(Clock::now() - terminated, 1s);
    EXPECT_EQ(follower->waitForExit(2s), 0);
    // The X server refuses a grab another client still holds, and the hook logs that with these
    // words. Their absence shows that the old leader let go first.
    EXPECT_FALSE(third->log().contains("already grabbed")) << third->log().toStdString();
    EXPECT_EQ(type({"key", "ctrl+Tab"}, 2), kQuickSwitch);
    EXPECT_EQ(browser->presses(kTab), 0);
}

TEST_F(KeyboardHookTest, AKeyboardWithoutTabKeepsTheCopyShortcut)
{
    KeyboardMap keyboard;
    // Saved for putting Tab back at the end. An empty result means the request failed, and the
    // test stops before it changes anything.
    const std::vector<xcb_keysym_t> tab = keyboard.keysyms(kTab);
    ASSERT_FALSE(tab.empty());
    // Zero means no symbol. The key stays on the keyboard but types nothing, so a lookup for Tab
    // finds no key. The checks before the map is restored are EXPECTs, so a failure among them
    // does not leave the server without Tab.
    keyboard.set(kTab, std::vector<xcb_keysym_t>(tab.size(), 0));
    EXPECT_TRUE(leader->waitForLog("Keyboard hook: the keyboard has no key for key code 48, its shortcut is not grabbed"))
        << leader->log().toStdString();
    EXPECT_EQ(type({"key", "shift+super+c"}, 1), (QList<Post>{{"com.vexlo.copyUrl", kTarget}}));

    const qsizetype regrabs = leader->log().count("keyboard map changed");
    keyboard.set(kTab, tab);
    const auto deadline = Clock::now() + 5s;
    // Typing has to wait for the leader's next regrab, since until then Tab still reaches the
    // browser.
    while (leader->log().count("keyboard map changed") == regrabs && Clock::now() < deadline)
        QThread::msleep(10);
    EXPECT_EQ(type({"key", "ctrl+Tab"}, 2), kQuickSwitch) << "Tab is grabbed again once the map has it";
}

// A swallowed press must not keep the keyboard: what is typed while Tab is
// still down goes to the browser.
TEST_F(KeyboardHookTest, KeysTypedWhileTabIsStillDownReachTheBrowser)
{
    constexpr int kA = 38;
    // In X, a grabbed key holds the whole keyboard for the grabbing client until it is released,
    // unless that client lets go earlier. Here "a" is typed within that time.
    ASSERT_TRUE(xdotool({"keydown", "ctrl", "keydown", "Tab", "key", "a", "keyup", "Tab", "keyup", "ctrl"}));
    EXPECT_TRUE(watch.waitForCount(2));
    EXPECT_TRUE(browser->waitFor(QStringLiteral("press %1 ").arg(kA))) << browser->lines().join('\n').toStdString();
    EXPECT_EQ(browser->presses(kTab), 0);
}

// The modifiers without a flag never hide a shortcut: AltGr (Mod5 on this
// server's keyboard) and Mod3 (given the right Super key here) held while
// Control+Tab is typed.
TEST_F(KeyboardHookTest, ModifiersWithoutAFlagDoNotHideTheShortcuts)
{
    constexpr xcb_keycode_t kSuperR = 134;
    KeyboardMap keyboard;
    const std::vector<xcb_keycode_t> original = keyboard.modifiers();
    ASSERT_EQ(original.size() % 8, 0u);
    const std::size_t perModifier = original.size() / 8;
    std::vector<xcb_keycode_t> withMod3 = original;
    // Takes the key out of its old modifier first. Listed under two, it would still set the old
    // one as well, and Control+Tab would arrive with an extra flag.
    std::replace(withMod3.begin(), withMod3.end(), kSuperR, xcb_keycode_t(0));
    withMod3[5 * perModifier] = kSuperR; // Mod3 is the sixth modifier
    const struct {
        const char *name;
        const char *key;
        const std::vector<xcb_keycode_t> &modifiers;
    } rows[] = {{"AltGr, Mod5", "ISO_Level3_Shift", original}, {"Mod3", "Super_R", withMod3}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The first row uses the map already in force. Setting up a wait for it would use up the
        // full five seconds, because without a change the leader does not regrab.
        if (keyboard.modifiers() != row.modifiers) {
            const qsizetype regrabs = leader->log().count("keyboard map changed");
            ASSERT_TRUE(keyboard.setModifiers(row.modifiers));
            const auto deadline = Clock::now() + 5s;
            while (leader->log().count("keyboard map changed") == regrabs && Clock::now() < deadline)
                QThread::msleep(10);
        }
        // The extra modifier goes down before Control+Tab and up after the release. It must be up
        // again before the next row, as the server does not change the modifier map under a held
        // key.
        EXPECT_EQ(type({"keydown", row.key, "key", "ctrl+Tab", "keyup", row.key}, 2), kQuickSwitch);
    }
    EXPECT_TRUE(keyboard.setModifiers(original));
    EXPECT_EQ(browser->presses(kTab), 0);
}

TEST_F(KeyboardHookTest, AFloodOfModifierChangesMissesNoRelease)
{
    // The delay of 0 belongs to the second key command and makes xdotool send 800 modifier taps,
    // 1600 events, without a pause while the switch is open.
    QStringList keys{"keydown", "ctrl", "key", "Tab", "key", "--delay", "0"};
    for (int i = 0; i < 800; ++i)
        keys << (i % 2 ? "shift" : "alt");
    keys << "keyup" << "ctrl";
    ASSERT_TRUE(xdotool(keys));
    ASSERT_TRUE(watch.waitForCount(2));
    const auto deadline = Clock::now() + 5s;
    // The number of notifications is not fixed: if the flood outlasts the show delay, a show
    // request comes in between. So the wait is for the release to be last; last() needs an entry,
    // which the ASSERT above provides.
    while (watch.posts.last().first != "com.vexlo.ctrlRelease" && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const QList<Post> posts = watch.take();
    EXPECT_EQ(posts.first(), kQuickSwitch.first());
    EXPECT_EQ(posts.last(), kQuickSwitch.last());
    EXPECT_EQ(std::count_if(posts.cbegin(), posts.cend(), [](const Post &p) { return p.first == "com.vexlo.ctrlRelease"; }), 1);
    // A second switch that starts quietly again proves that the press count went back to zero.
    EXPECT_EQ(type({"key", "ctrl+Tab"}, 2), kQuickSwitch);
}

// Debian's chromium in front, its window focused by the window manager.
TEST_F(KeyboardHookTest, ControlTabInChromiumNamesIt)
{
    if (!QFile::exists("/usr/lib/chromium/chromium"))
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh --tests)";
    QProcess chromium;
    chromium.setStandardOutputFile(QProcess::nullDevice());
    chromium.setStandardErrorFile(QProcess::nullDevice());
    // The profile lies in the temporary home, so no existing profile is used or changed.
    chromium.start("/usr/lib/chromium/chromium",
                   {"--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--user-data-dir=" + home.file("chromium"),
                    "about:blank"});
    ASSERT_TRUE(chromium.waitForStarted());
    QString window;
    const auto deadline = Clock::now() + 60s;
    while (window.isEmpty() && Clock::now() < deadline) {
        QProcess search;
        search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(chromium.processId())});
        search.waitForFinished(5000);
        // xdotool prints one id per line. value(0) takes the first and gives an empty string when
        // there is none yet, which keeps the loop going.
        window = QString::fromLatin1(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).value(0);
        if (window.isEmpty())
            QThread::msleep(200);
    }
    ASSERT_FALSE(window.isEmpty()) << "no chromium window";
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", window}));

    const QVariantMap target{{"targetBrowser", "org.chromium.Chromium"}};
    EXPECT_EQ(type({"key", "ctrl+Tab"}, 2),
              (QList<Post>{{"com.vexlo.ctrlTab", {{"direction", "cycle_next"}, {"showUI", false}, {"combineWindows", false},
                                                  {"targetBrowser", "org.chromium.Chromium"}}},
                           {"com.vexlo.ctrlRelease", target}}));
    chromium.terminate();
    // Chromium gets five seconds to close on its own and is then killed, since it must be gone
    // before the home with its profile is deleted.
    if (!chromium.waitForFinished(5000)) {
        chromium.kill();
        chromium.waitForFinished(5000);
    }
}

// The leader's own X server goes away in the middle of favicon host lookups.
// Each time the process gives its locks back and ends at once with status 1,
// whoever notices first (the hook's connection, Qt's, Xlib), and never
// through exit(): its handlers would run Qt's network clean-up, which waits
// on lookup threads that can fault under it.
TEST(KeyboardHookLosingTheDisplay, TheLeaderResignsAndLeavesAtOnce)
{
    // Which connection notices the loss first varies from run to run, so the test repeats with a
    // new home, bus and display each time.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TempHome home;
        PrivateBus bus;
        // A server of its own: killing it must not take away the display the other tests use.
        PrivateDisplay x;
        ASSERT_FALSE(x.display().isEmpty());
        HostProcess::Options o;
        o.home = home.home();
        o.busAddress = bus.address();
        o.extraEnvironment = {"DISPLAY=" + x.display()};
        HostProcess leader(o);
        ASSERT_TRUE(leader.waitForLog(kLeaderReady, 10s)) << leader.log().toStdString();
        ASSERT_TRUE(leader.waitForLog("Starting NSApplication run loop"));
        QJsonArray tabs;
        // Names under .invalid never resolve, and the round and tab numbers make each one new, so
        // no earlier answer can shorten the twenty lookups.
        for (int i = 0; i < 20; ++i) {
            tabs.append(QJsonObject{{"id", i}, {"title", QString::number(i)},
                                    {"favIconUrl", QStringLiteral("http://favicon-%1-%2.invalid/i.png").arg(round).arg(i)}});
        }
        leader.writeFrame(QJsonObject{{"action", "show_switcher"}, {"selectedIndex", 0}, {"tabs", tabs}});
        ASSERT_TRUE(leader.waitForLog("Showing window with 20 tabs"));

        x.kill();
        const auto status = leader.waitForExit(5s);
        // An empty status means the process was still running after five seconds. Otherwise a
        // negative value stands for death by a signal, which the next check reports apart from a
        // wrong exit code.
        ASSERT_TRUE(status) << "the loss went unnoticed\n" << leader.log().toStdString();
        EXPECT_EQ(*status, 1) << (*status < 0 ? "died of a signal" : "") << "\n" << leader.log().toStdString();
        EXPECT_FALSE(QFile::exists(home.file(".vexlo_eventtap.lock")));
        EXPECT_FALSE(QFile::exists(home.file(".vexlo_updatechecker.lock")));
        EXPECT_TRUE(leader.log().contains("Posted leader-resigned notification"));
        EXPECT_FALSE(leader.log().contains("Leaving at a library's request")) << "left through exit()";
    }
}

// Without a window manager nobody publishes the active window: the hook
// takes the browser holding the input focus for the one in front.
TEST(KeyboardHookWithoutWindowManager, TheFocusedBrowserGetsItsShortcut)
{
    PrivateDisplay x;
    ASSERT_FALSE(x.display().isEmpty());
    // The recorder and xdotool reach the display through the environment.
    struct Display {
        // Member initializers run before the constructor body, so the old value is read before it
        // is replaced. A DISPLAY that was not set comes back empty, which the fixture's check
        // treats the same way.
        QByteArray saved = qgetenv("DISPLAY");
        explicit Display(const QString &display) { qputenv("DISPLAY", display.toLocal8Bit()); }
        ~Display() { qputenv("DISPLAY", saved); }
    } onPrivateDisplay(x.display());
    TempHome home;
    PrivateBus bus;
    BusWatch watch(bus.address());
    QDir(home.home()).mkpath("opera");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KEY_RECORDER), home.file("opera/opera")));
    HostProcess leader({.home = home.home(), .busAddress = bus.address(), .extraEnvironment = {"DISPLAY=" + x.display()}});
    ASSERT_TRUE(leader.waitForLog(kLeaderReady, 10s)) << leader.log().toStdString();
    Recorder other(QStringLiteral(KEY_RECORDER));
    Recorder browser(home.file("opera/opera"));

    // windowfocus sets the input focus directly. windowactivate, which the recorder's activate()
    // uses, asks a window manager, and there is none here.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", browser.window()}));
    ASSERT_TRUE(xdotool({"key", "ctrl+Tab"}));
    ASSERT_TRUE(watch.waitForCount(2));
    EXPECT_EQ(watch.take(), kQuickSwitch);
    EXPECT_EQ(browser.presses(kTab), 0);

    // Another program with the focus gets the keys itself.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", other.window()}));
    ASSERT_TRUE(xdotool({"key", "ctrl+Tab"}));
    EXPECT_TRUE(other.waitFor(QStringLiteral("press %1 ").arg(kTab)));
    EXPECT_TRUE(watch.take().isEmpty());
}

TEST(KeyboardHookWithoutDisplay, TheExtensionHearsThatThereIsNoHook)
{
    TempHome home;
    PrivateBus bus;
    HostProcess::Options o;
    o.home = home.home();
    o.busAddress = bus.address();
    // No X server listens on this display, so the hook cannot connect. The extension gets the same
    // action as when all grabs are refused, and the host keeps running to send it.
    o.extraEnvironment = {"DISPLAY=:4242"};
    HostProcess host(o);
    EXPECT_TRUE(host.waitForAction("error_no_accessibility", 10s)) << host.log().toStdString();
    EXPECT_TRUE(host.waitForLog("Failed to setup event tap - likely missing accessibility permission"));
}

} // namespace
