// SPDX-License-Identifier: MIT
// sway's side of the compositor seam without a compositor: the IPC framing,
// recorded trees and events, the bindings we make and the user's own, and
// the hook and window finder against a stand-in socket that records every
// command and sends the events a test writes.
#include "platform/fakes/FakeProcessTree.h"
#include "platform/fakes/FakeScheduler.h"
#include "platform/sway/SwayBindings.h"
#include "platform/sway/SwayConfig.h"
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

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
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
    EXPECT_EQ(sway::bindCommand(ctrlTab), QStringLiteral("bindcode Control+23 nop vexlo 48 262144"));
    EXPECT_EQ(sway::bindingKey(ctrlShiftTab), QStringLiteral("Control+Shift+23"));
    EXPECT_EQ(sway::bindingKey(copy), QStringLiteral("Shift+Mod4+54"));
    EXPECT_FALSE(sway::bindingKey({9999, 0x40000})) << "a key outside the table is never bound";
    for (const KeyCombination &c : {ctrlTab, ctrlShiftTab, copy}) {
        const auto back = sway::combinationFromCommand(sway::bindCommand(c)->section(QLatin1Char(' '), 2));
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

namespace {

// A configuration laid out in a folder: the main file "config" and the
// files it includes, with HOME and XDG_CONFIG_HOME inside the folder.
struct ConfigFolder {
    QTemporaryDir dir;

    explicit ConfigFolder(const std::vector<std::pair<QString, QByteArray>> &files)
    {
        for (const auto &[name, text] : files) {
            const QString path = dir.filePath(name);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
            file.write(text);
        }
    }
    sway::ConfigOrigin origin() const
    {
        const QString root = dir.path();
        return {dir.filePath(QStringLiteral("config")), [root](const char *name) {
                    const QByteArray n(name);
                    if (n == "HOME")
                        return root + QStringLiteral("/home");
                    if (n == "XDG_CONFIG_HOME")
                        return root + QStringLiteral("/home/.config");
                    return QString();
                }};
    }
    sway::ConfigReading read() const
    {
        QFile main(dir.filePath(QStringLiteral("config")));
        EXPECT_TRUE(main.open(QIODevice::ReadOnly));
        return sway::readConfig(QString::fromUtf8(main.readAll()), origin());
    }
};

} // namespace

TEST(SwayConfig, TheUsersOwnBindingsAreFoundWhereverSwayReadsThem)
{
    const std::vector<KeyCombination> wanted{{48, 0x40000, true}, {48, 0x60000, true}, {8, 0x120000}};
    using Files = std::vector<std::pair<QString, QByteArray>>;
    struct Row {
        const char *name;
        Files files; // "config" is the main file
        std::vector<int> taken; // indexes into wanted
    };
    // Shaped like Debian's default: a $mod, a terminal, the config.d folder.
    const QByteArray debianLike = "set $mod Mod4\nset $term foot\nbindsym $mod+Return exec $term\n"
                                  "bindsym $mod+Shift+q kill\nmode \"resize\" {\n    bindsym Escape mode \"default\"\n}\n"
                                  "include /nonexistent/sway/config.d/*\ninclude config.d/*\n";
    const Row rows[] = {
        {"nothing bound", {{"config", debianLike}}, {}},
        {"bindsym Ctrl+Tab", {{"config", "bindsym Ctrl+Tab focus next\n"}}, {0}},
        {"modifier order and case", {{"config", "bindsym shift+control+tab focus prev\n"}}, {1}},
        {"through a variable", {{"config", "set $mod Mod4\nbindsym $mod+Shift+c reload\n"}}, {2}},
        {"a longer variable name first", {{"config", "set $m Mod1\nset $mod Mod4\nbindsym $mod+Shift+c reload\n"}}, {2}},
        {"by key code with flags", {{"config", "bindcode --release --no-repeat Control+23 exec x\n"}}, {0}},
        {"inside a block", {{"config", "bindsym {\n  Ctrl+Tab focus next\n}\n"}}, {0}},
        {"a block's brace on the next line", {{"config", "bindsym\n\n{\n  Ctrl+Tab focus next\n}\n"}}, {0}},
        {"a line continued", {{"config", "bindsym \\\n    Ctrl+Tab focus next\n"}}, {0}},
        {"a command kept in a variable", {{"config", "set $bind bindsym --no-repeat\n$bind Ctrl+Tab focus next\n"}}, {0}},
        {"only in another mode", {{"config", "mode \"resize\" {\n  bindsym Ctrl+Tab resize grow width\n}\n"}}, {}},
        {"a bindsym block inside another mode",
         {{"config", "mode \"resize\" {\n  bindsym {\n    Ctrl+Tab resize grow width\n  }\n}\n"}}, {}},
        {"the mode called default is the default mode", {{"config", "mode \"default\" {\n  bindsym Ctrl+Tab focus next\n}\n"}}, {0}},
        {"bound, then unbound again", {{"config", "bindsym Ctrl+Tab focus next\nunbindsym Ctrl+Tab\n"}}, {}},
        {"commented out", {{"config", "# bindsym Ctrl+Tab focus next\n"}}, {}},
        {"other modifiers", {{"config", "bindsym Ctrl+Mod1+Tab focus next\n"}}, {}},
        {"unknown modifier", {{"config", "bindsym Hyper+Tab nop\n"}}, {}},
        {"a value naming a variable is not expanded again",
         {{"config", "set $key $$inner\nset $inner Ctrl+Tab\nbindsym $key focus next\n"}}, {}},
        {"an escaped dollar is no variable", {{"config", "set $key Ctrl+Tab\nbindsym \\$key focus next\n"}}, {}},
        {"in an included folder, by glob, with the main file's variables",
         {{"config", debianLike}, {"config.d/50-keys.conf", "bindsym $mod+Shift+c exec grim\n"},
          {"config.d/60-tabs.conf", "bindsym Ctrl+Tab focus next\n"}}, {0, 2}},
        {"a variable set in an included file counts after it",
         {{"config", "include vars\nbindsym $switch focus next\n"}, {"vars", "set $switch Ctrl+Shift+Tab\n"}}, {1}},
        {"through ~ and an environment variable",
         {{"config", "include ~/keys.conf $XDG_CONFIG_HOME/sway/more.conf\n"},
          {"home/keys.conf", "bindsym Ctrl+Tab focus next\n"}, {"home/.config/sway/more.conf", "bindsym Mod4+Shift+c nop\n"}},
         {0, 2}},
        {"relative to the including file, not to the main one",
         {{"config", "include sub/a.conf\n"}, {"sub/a.conf", "include b.conf\n"}, {"sub/b.conf", "bindsym Ctrl+Tab nop\n"},
          {"b.conf", "bindsym Mod4+Shift+c nop\n"}}, {0}},
        {"each file once, however often it is included",
         {{"config", "include a\n"}, {"a", "include b\nbindsym Ctrl+Tab nop\n"}, {"b", "include a\ninclude config\n"}}, {0}},
        {"a glob that matches nothing", {{"config", "include nothing.d/*\nbindsym Ctrl+Tab nop\n"}}, {0}},
        {"a command substitution is never run",
         {{"config", "include $(touch ran)/x\ninclude `touch ran`\n"}, {"x", "bindsym Ctrl+Tab nop\n"}}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ConfigFolder folder(row.files);
        const sway::ConfigReading reading = folder.read();
        std::vector<KeyCombination> expected;
        for (int i : row.taken)
            expected.push_back(wanted[size_t(i)]);
        EXPECT_EQ(sway::configuredBindings(reading, wanted), expected);
        EXPECT_FALSE(reading.bounded);
        EXPECT_FALSE(QFile::exists(folder.dir.filePath(QStringLiteral("ran"))));
    }
}

TEST(SwayConfig, WhereTheMainFileLivesIsNotGuessed)
{
    // sway's main file came from a place we could not learn: absolute
    // includes are read, relative ones are not resolved against our own folder.
    const ConfigFolder folder({{"keys", "bindsym Ctrl+Tab nop\n"}, {"other", "bindsym Ctrl+Shift+Tab nop\n"}});
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder.dir.path());
    const sway::ConfigReading reading =
        sway::readConfig(QStringLiteral("include other\ninclude %1/keys\n").arg(folder.dir.path()), {});
    QDir::setCurrent(previous);
    EXPECT_EQ(sway::configuredBindings(reading, {{48, 0x40000}, {48, 0x60000}}), std::vector<KeyCombination>({{48, 0x40000}}));
}

namespace {

// What one reading cost and found, measured in a process of its own:
// ru_maxrss is a high-water mark of the whole process, so in the test's own
// process a reading after an earlier peak would show nothing.
struct ReadingCost {
    bool finished = false; // false: it ran past its CPU time, or crashed
    double cpuMs = 0;
    long peakKb = 0;
    int files = 0;
    bool bounded = false;
    bool found = false; // the binding after the hostile part
    qsizetype longestLine = 0;
    qsizetype variableBytes = 0;
    qint64 work = 0;
    int entries = 0;
};

// A reading gone wild is stopped here instead of holding up the test run.
constexpr rlim_t kChildCpuSeconds = 5;

// Runs `read` in a child process and reports its figures; no reading at all
// gives the baseline every child starts from.
ReadingCost costInChild(const std::function<std::optional<sway::ConfigReading>()> &read)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const rlimit cpu{kChildCpuSeconds, kChildCpuSeconds};
        ::setrlimit(RLIMIT_CPU, &cpu);
        ReadingCost cost;
        if (const std::optional<sway::ConfigReading> reading = read()) {
            cost.files = int(reading->files.size());
            cost.bounded = reading->bounded;
            cost.found = sway::configuredBindings(*reading, {{48, 0x40000}}) == std::vector<KeyCombination>({{48, 0x40000}});
            cost.longestLine = reading->longestLine;
            cost.variableBytes = reading->variableBytes;
            cost.work = reading->work;
            cost.entries = reading->entries;
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        cost.finished = true;
        cost.cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        cost.peakKb = usage.ru_maxrss;
        (void)!::write(channel[1], &cost, sizeof cost);
        ::_exit(0);
    }
    ::close(channel[1]);
    ReadingCost cost;
    char *into = reinterpret_cast<char *>(&cost);
    std::size_t got = 0;
    while (got < sizeof cost) {
        const ssize_t n = ::read(channel[0], into + got, sizeof cost - got);
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != sizeof cost)
        return {};
    return cost;
}

} // namespace

// Configurations made to exhaust a reader, each read after the hostile part
// still has "bindsym Ctrl+Tab": reading stays within 50 ms of CPU and 16 MiB
// of memory, and either still finds that binding or says it stopped at a
// bound. Each is read in a child process of its own, beside one that reads
// nothing, so that its own CPU time and peak are what is measured.
TEST(SwayConfig, AHostileConfigurationStaysWithinBounds)
{
    using Files = std::vector<std::pair<QString, QByteArray>>;
    const auto name = [](int k) { return QByteArray("$v") + QByteArray(k, 'a'); };
    // Variables each naming the next twice: expanding inserted text again
    // would double it per link.
    QByteArray chain;
    for (int k = 40; k > 0; --k)
        chain += "set " + name(k) + ' ' + name(k - 1) + name(k - 1) + '\n';
    chain += "set " + name(0) + " x\nbindsym " + name(40) + " nop\n";
    // Values doubled at every set (sway itself grows these).
    QByteArray doubling = "set $d0 xxxxxxxxxxxxxxxx\n";
    for (int k = 1; k <= 40; ++k)
        doubling += "set $d" + QByteArray::number(k) + " $d" + QByteArray::number(k - 1) + "$d" + QByteArray::number(k - 1) + '\n';
    doubling += "bindsym $d40 nop\n";
    // A file including itself under many names.
    QByteArray selfInclude;
    for (int k = 0; k < 200; ++k)
        selfInclude += "include ./config ././config " + QByteArray::number(k) + ".d/../config\n";
    // 1,400 variable names of distinct lengths ($nx, $nxx, ...), and lines
    // of 32 KiB with a `$` at every third character: a look-up that tries
    // each length at each `$` does 1,400 of them there.
    const auto distinctLengths = [](int count) {
        QByteArray sets;
        for (int k = 1; k <= count; ++k)
            sets += "set $n" + QByteArray(k, 'x') + " 1\n";
        return sets;
    };
    QByteArray dollarLine = "bindsym";
    while (dollarLine.size() < (32 << 10) - 3)
        dollarLine += " $n";
    dollarLine += '\n';
    QByteArray dollarLines;
    for (int k = 0; k < 30; ++k)
        dollarLines += dollarLine;
    // Names that go on as the text does for a long way: $a, and $a$a...$a$b
    // of every length up to 400; at each `$` of "$a$a$a..." a name could
    // still match 400 characters on.
    // ($$ is how a set line writes a `$` into a name.)
    QByteArray longPrefixes = "set $a 1\n";
    QByteArray repeated = "$a";
    for (int k = 1; k <= 200; ++k, repeated += "$$a")
        longPrefixes += "set " + repeated + "$$b 1\n";
    QByteArray prefixLine = "bindsym ";
    while (prefixLine.size() < (32 << 10) - 2)
        prefixLine += "$a";
    prefixLine += '\n';
    // A binding on every line, each of other keys.
    QByteArray manyBindings;
    for (int k = 0; manyBindings.size() < (1 << 20) - 40; ++k)
        manyBindings += "bindsym Mod4+k" + QByteArray::number(k) + " nop\n";
    // A block opened with a line near the longest, and every line in it
    // short: each is read with the block's words before it.
    QByteArray longBlock = "bindsym --no-warn" + QByteArray((60 << 10), 'x').prepend(' ') + " {\n";
    while (longBlock.size() < (1 << 20) - 10)
        longBlock += "x\n";
    longBlock += "}\n";
    // As many small variables as fit in a file.
    QByteArray smallVariables;
    for (int k = 0; smallVariables.size() < (1 << 20) - 40; ++k)
        smallVariables += "set $s" + QByteArray::number(k) + " x\n";

    const QByteArray after = "bindsym Ctrl+Tab focus next\n";
    struct Row {
        const char *name;
        Files files;        // "config" is the main file; the binding goes after it
        QStringList links;  // links to their own folder
        bool found;         // the binding after is still seen
        bool bounded;
        int filesRead;
    };
    const Row rows[] = {
        {"variables naming variables", {{"config", chain}}, {}, true, false, 1},
        {"values doubled at every set", {{"config", doubling}}, {}, true, true, 1},
        {"a file including itself", {{"config", selfInclude}}, {}, true, false, 1},
        {"300 names of distinct lengths and a line of dollars",
         {{"config", "include vars\ninclude dollars\n"}, {"vars", distinctLengths(300)}, {"dollars", dollarLine}}, {}, true,
         false, 3},
        {"1,400 names of distinct lengths and a line of dollars",
         {{"config", "include vars\ninclude dollars\n"}, {"vars", distinctLengths(1400)}, {"dollars", dollarLine}}, {}, false,
         true, 2},
        {"the 300 names, three included files of 30 such lines",
         {{"config", "include vars\ninclude d1 d2 d3\n"}, {"vars", distinctLengths(300)}, {"d1", dollarLines}, {"d2", dollarLines},
          {"d3", dollarLines}}, {}, false, true, 3},
        {"names that go on as the text does",
         {{"config", "include vars\ninclude prefixes\n"}, {"vars", longPrefixes}, {"prefixes", prefixLine}}, {}, false, true, 3},
        {"a glob over the whole file system", {{"config", "include /*/*/*/*/*/*/*\n"}}, {}, false, true, 1},
        {"a folder whose entries lead back to it",
         {{"config", "include loop/*/*/*/*/*/*/*\n"}, {"loop/.keep", ""}},
         {"loop/l0", "loop/l1", "loop/l2", "loop/l3", "loop/l4", "loop/l5", "loop/l6", "loop/l7", "loop/l8", "loop/l9",
          "loop/la", "loop/lb", "loop/lc", "loop/ld", "loop/le", "loop/lf"},
         false, true, 1},
        {"a binding of other keys on every line", {{"config", "include keys\n"}, {"keys", manyBindings}}, {}, false, true, 2},
        {"short lines in a block opened by a long one", {{"config", "include block\n"}, {"block", longBlock}}, {}, false, true, 2},
        {"as many small variables as fit in a file", {{"config", "include vars\n"}, {"vars", smallVariables}}, {}, false, true, 2},
    };
    const sway::ConfigLimits limits;
    const ReadingCost baseline = costInChild([] { return std::nullopt; });
    ASSERT_TRUE(baseline.finished);
    std::printf("baseline child: %.1f ms of CPU, peak %ld KiB\n", baseline.cpuMs, baseline.peakKb);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Files files = row.files;
        files.front().second += after;
        const ConfigFolder folder(files);
        for (const QString &link : row.links)
            ASSERT_EQ(::symlink(".", QFile::encodeName(folder.dir.filePath(link)).constData()), 0);
        const ReadingCost cost = costInChild([&folder] { return folder.read(); });
        if (!cost.finished) {
            ADD_FAILURE() << "stopped after " << kChildCpuSeconds << " s of CPU, or crashed";
            continue;
        }
        std::printf("%s: %.1f ms of CPU, peak %+ld KiB; %d files, work %lld, entries %d%s%s\n", row.name, cost.cpuMs,
                    cost.peakKb - baseline.peakKb, cost.files, static_cast<long long>(cost.work), cost.entries,
                    cost.bounded ? ", bounded" : "", cost.found ? ", found the binding after" : "");
        EXPECT_LE(cost.cpuMs, 50) << "milliseconds of CPU";
        EXPECT_LE(cost.peakKb - baseline.peakKb, 16 * 1024) << "kilobytes more at the peak";
        EXPECT_LE(cost.longestLine, limits.lineBytes);
        EXPECT_LE(cost.variableBytes, limits.variableBytes);
        EXPECT_EQ(cost.files, row.filesRead);
        EXPECT_EQ(cost.bounded, row.bounded);
        EXPECT_EQ(cost.found, row.found);
    }
}

// The cap on files holds for a folder that has more of them: the first in
// glob order are read, up to the cap with the main file counted, and the
// reading says it stopped.
TEST(SwayConfig, AFolderOfMoreFilesThanTheCapIsReadUpToIt)
{
    std::vector<std::pair<QString, QByteArray>> files{{"config", "include many/*\n"}};
    for (int k = 0; k < 70; ++k)
        files.emplace_back(QStringLiteral("many/f%1").arg(k, 2, 10, QLatin1Char('0')), "set $x y\n");
    const ConfigFolder folder(files);
    const sway::ConfigReading reading = folder.read();
    EXPECT_EQ(reading.files.size(), 64);
    EXPECT_TRUE(reading.bounded);
    ASSERT_FALSE(reading.files.isEmpty());
    EXPECT_TRUE(reading.files.last().endsWith(QLatin1String("/many/f62"))) << reading.files.last().toStdString();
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
    sway::ConfigOrigin origin; // where the stand-in sway read its configuration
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
            [this](const QString &line) { log << line; }, 300ms, [this](pid_t) { return origin; }});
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
const QString kBind = QStringLiteral("bindcode Control+23 nop vexlo 48 262144; "
                                     "bindcode Control+Shift+23 nop vexlo 48 393216; "
                                     "bindcode Shift+Mod4+54 nop vexlo 8 1179648");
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
        EXPECT_EQ(rig.hook->frontmostProcess(), step.front ? std::optional<pid_t>(kChromium) : std::nullopt);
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
    // The key window takes the focus at the press and reads the keyboard's
    // state with it: no Control is held on this test's keyboard, which is the
    // case of a release that came before the focus did. It is the release.
    EXPECT_TRUE(test::processEventsUntil([&] { return rig.events.size() >= 3; }, 2s));
    EXPECT_EQ(rig.events, QStringList({"flags 40000", "key 48 40000", "flags 0"}));
    rig.events.clear();
    rig.send(sway::bindingEvent, bindingEvent(QStringLiteral("nop vexlo 48 393216")));
    // Where the focus does not come at all, the switch ends after the
    // time-out instead of running for ever.
    rig.scheduler.advance(ModifierWatch::keyboardTimeout);
    test::processEventsUntil([&] { return rig.events.size() >= 3; }, 2s);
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
    // The user binds the copy shortcut in a file the main one includes, and
    // Alt+Shift+Tab by key code: after a reload of sway, those keys hold the
    // user's bindings, not what a leader left.
    const QString mainFile = QStringLiteral("set $mod Mod4\nbindcode Mod1+Shift+23 nop\ninclude config.d/*\n");
    const ConfigFolder config({{"config", mainFile.toUtf8()}, {"config.d/keys", "bindsym $mod+Shift+c reload\n"}});
    // What a leader that died while Chromium had the focus left behind.
    struct Row {
        const char *name;
        QByteArray record; // "SOCKET" stands for this sway's socket
        QStringList unbound;
        QStringList kept; // said in the log to stay
        bool configUnknown = false; // sway does not tell its configuration
    };
    const Row rows[] = {
        {"our bindings, a planted line beside them, and one on keys the user binds",
         "SOCKET\nControl+23\nControl+23; exec touch /tmp/x\nShift+Mod4+54",
         {"unbindcode Control+23"}, {"Shift+Mod4+54"}},
        {"the user's binding by key code, our key with its modifiers in another order",
         "SOCKET\nShift+Mod1+23\nControl+Shift+23", {"unbindcode Control+Shift+23"}, {"Shift+Mod1+23"}},
        {"without the configuration the record alone decides", "SOCKET\nControl+23\nShift+Mod4+54",
         {"unbindcode Control+23", "unbindcode Shift+Mod4+54"}, {}, true},
        {"bindings made under another sway, gone with it", "/run/user/1000/sway-ipc.1000.999.sock\nControl+23\nShift+Mod4+54", {}, {}},
        {"an empty record", "", {}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HookRig rig;
        rig.origin = config.origin();
        rig.sway.setConfig(mainFile);
        if (row.configUnknown) {
            rig.sway.setAnswer([](std::uint32_t type, const QByteArray &) {
                return type == sway::getConfig ? std::optional(sway::encode(type, "{}")) : std::nullopt;
            });
        }
        {
            QFile record(rig.record());
            ASSERT_TRUE(record.open(QIODevice::WriteOnly));
            record.write(QByteArray(row.record).replace("SOCKET", rig.sway.path().toUtf8()));
        }
        ASSERT_TRUE(rig.start());
        EXPECT_EQ(rig.sway.commands(), row.unbound);
        for (const QString &key : row.kept) {
            EXPECT_TRUE(rig.log.contains(QStringLiteral("A binding Vexlo left on %1 stays: your sway configuration binds "
                                                        "the same keys").arg(key)))
                << rig.log.join("\n").toStdString();
        }
        if (row.record.startsWith("SOCKET")) {
            EXPECT_FALSE(QFile::exists(rig.record())) << "what is left is the user's, not ours to undo";
        }
        if (row.configUnknown)
            continue;
        rig.sway.clearCommands();
        EXPECT_EQ(rig.hook->grab(kShortcuts), 2);
        EXPECT_EQ(rig.sway.commands(), QStringList({QStringLiteral("bindcode Control+23 nop vexlo 48 262144; "
                                                                   "bindcode Control+Shift+23 nop vexlo 48 393216")}));
        EXPECT_TRUE(rig.log.contains(QStringLiteral("Your sway configuration binds Shift+Mod4+54 already; Vexlo leaves that shortcut to it")))
            << rig.log.join("\n").toStdString();
    }
}

// What the user binds is said in plain words: each such shortcut for the
// setup window, and when none is left, why the extension's popup should not
// expect any.
TEST(SwayKeyboardHook, SaysWhichShortcutsTheUsersConfigurationKeeps)
{
    HookRig rig;
    const ConfigFolder config({{"config", "set $mod Mod4\nbindsym Ctrl+Tab focus next\nbindsym Ctrl+Shift+Tab focus prev\n"
                                          "include keys\n"},
                               {"keys", "bindsym $mod+Shift+c reload\n"}});
    rig.origin = config.origin();
    rig.sway.setConfig(QStringLiteral("set $mod Mod4\nbindsym Ctrl+Tab focus next\nbindsym Ctrl+Shift+Tab focus prev\ninclude keys\n"));
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(rig.hook->grab(kShortcuts), 0);
    EXPECT_EQ(rig.hook->unavailableReason(),
              QStringLiteral("Your sway configuration binds Ctrl+Tab, Ctrl+Shift+Tab, Super+Shift+C itself, so Vexlo leaves "
                             "them to it. Remove or change those bindings, or choose other shortcuts in Vexlo's setup window."));
    const std::vector<KeyCombination> taken =
        SwayKeyboardHook::usersOwn(rig.sway.path(), {{48, 0x40000}, {9, 0x40000}}, [&](pid_t) { return rig.origin; }, [](const QString &) {});
    EXPECT_EQ(taken, std::vector<KeyCombination>({{48, 0x40000}}));
    EXPECT_EQ(sway::takenText(taken.front()),
              QStringLiteral("Ctrl+Tab is bound in your sway configuration, so Vexlo leaves it to that binding. Remove or "
                             "change it there, or choose another shortcut here, to use it for Vexlo."));

    rig.sway.setConfig(QStringLiteral("bindsym Ctrl+Tab focus next\n"));
    rig.origin = {};
    EXPECT_EQ(rig.hook->grab(kShortcuts), 2);
    EXPECT_TRUE(rig.hook->unavailableReason().isEmpty()) << "some shortcuts work";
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
