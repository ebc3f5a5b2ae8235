// SPDX-License-Identifier: MIT
// Our own Wayland connections against a compositor of the test's
// (support/FakeCompositor.h): the data-control clipboard and the layer-shell
// watch that holds the keyboard during a switch.
#include "platform/KeyCodes.h"
#include "platform/fakes/FakeScheduler.h"
#include "platform/wayland/DataControlClipboard.h"
#include "platform/system/Watchdog.h"
#include "platform/wayland/ModifierWatch.h"
#include "support/EventLoop.h"
#include "support/FakeCompositor.h"
#include "support/HostProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace vexlo;
using namespace std::chrono_literals;

namespace {

// A clipboard that records what reaches it when data-control is missing.
class RecordingClipboard final : public Clipboard {
public:
    QStringList texts;
    void replaceText(const QString &text) override { texts << text; }
    void handOver(std::chrono::milliseconds) override {}
};

QByteArray pasted(test::FakeCompositor &compositor)
{
    const int fd = compositor.paste("text/plain;charset=utf-8");
    if (fd < 0)
        return "(nothing on the clipboard)";
    // Our side writes from the event loop: keep it turning while we read.
    std::optional<QByteArray> text;
    std::thread reader([&] { text = test::readAll(fd, 5s); });
    test::processEventsUntil([&] { return text.has_value(); }, 6s);
    reader.join();
    return text ? *text : QByteArray("(no end)");
}

} // namespace

TEST(DataControlClipboard, CopiesAgainAfterAnotherApplicationTookTheClipboard)
{
    test::FakeCompositor compositor;
    QStringList log;
    auto fallback = std::make_unique<RecordingClipboard>();
    RecordingClipboard *qt = fallback.get();
    FakeScheduler scheduler;
    DataControlClipboard clipboard(std::move(fallback), scheduler, [&log](const QString &line) { log << line; });

    clipboard.replaceText(QStringLiteral("http://one.example/"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !compositor.selection().isEmpty(); }));
    EXPECT_TRUE(compositor.selection().contains(QStringLiteral("text/plain;charset=utf-8")));
    EXPECT_EQ(pasted(compositor), "http://one.example/");
    const int clients = compositor.clients();

    // Copying in another application cancels our offer; copying with us
    // again must not touch what the cancel took away.
    compositor.otherApplicationCopies();
    test::processEventsUntil([] { return false; }, 100ms);
    clipboard.replaceText(QStringLiteral("http://two.example/"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !compositor.selection().isEmpty(); }));
    EXPECT_EQ(pasted(compositor), "http://two.example/");
    compositor.otherApplicationCopies();
    test::processEventsUntil([] { return false; }, 100ms);
    clipboard.replaceText(QStringLiteral("http://three.example/"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !compositor.selection().isEmpty(); }));
    EXPECT_EQ(pasted(compositor), "http://three.example/");
    EXPECT_EQ(compositor.clients(), clients) << "the compositor cut us off";
    EXPECT_TRUE(qt->texts.isEmpty()) << "data-control was there";
    EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
}

namespace {

int entries(const char *folder)
{
    return int(QDir(QLatin1String(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

} // namespace

// Any client may ask for the clipboard with a pipe it never reads. A hundred
// of them cost no thread and only a few descriptors, each for a while, and
// the next paste that is read gets the whole text.
TEST(DataControlClipboard, PastesThatAreNeverReadCostLittleAndEndInTime)
{
    test::FakeCompositor compositor;
    FakeScheduler scheduler;
    QStringList log;
    DataControlClipboard clipboard(nullptr, scheduler, [&log](const QString &line) { log << line; });
    // Larger than a pipe holds, so that a reader that does not read stops the writing.
    const QByteArray text = "data:text/plain," + QByteArray(1 << 20, 'x');
    clipboard.replaceText(QString::fromLatin1(text));
    ASSERT_TRUE(test::processEventsUntil([&] { return !compositor.selection().isEmpty(); }));
    test::processEventsUntil([] { return false; }, 50ms);

    const int threads = entries("/proc/self/task");
    const int descriptors = entries("/proc/self/fd");
    std::vector<int> stuck;
    for (int i = 0; i < 100; ++i) {
        stuck.push_back(compositor.paste("text/plain;charset=utf-8"));
        ASSERT_GE(stuck.back(), 0);
    }
    test::processEventsUntil([] { return false; }, 300ms);
    EXPECT_LE(entries("/proc/self/task"), threads);
    EXPECT_LE(entries("/proc/self/fd") - descriptors - int(stuck.size()), int(DataControlClipboard::maxPastes));

    EXPECT_EQ(pasted(compositor), text) << "a paste that is read";

    // Those still waiting are given up in time.
    scheduler.advance(DataControlClipboard::pasteTimeout);
    test::processEventsUntil([] { return false; }, 50ms);
    EXPECT_EQ(entries("/proc/self/fd") - descriptors, int(stuck.size()));
    for (int fd : stuck)
        ::close(fd);
    EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
}

namespace {

struct WatchRig {
    test::FakeCompositor compositor;
    FakeScheduler scheduler;
    QStringList log;
    std::vector<std::uint64_t> reports;
    std::shared_ptr<Watchdog> watchdog;
    std::unique_ptr<ModifierWatch> watch;

    explicit WatchRig(bool guarded = false)
    {
        if (guarded)
            watchdog = std::make_shared<Watchdog>([this](const QString &line) { log << line; }, test::vexloBinary());
        watch = createLayerShellModifierWatch(
            scheduler, [this](std::uint64_t flags) { reports.push_back(flags); }, [this](const QString &line) { log << line; },
            watchdog);
    }

    // The keyboard came with the modifiers held then.
    bool keyboardArrives() { return test::processEventsUntil([&] { return !reports.empty(); }); }
    bool keyboardBack()
    {
        return test::processEventsUntil([&] { return !compositor.layerSurfaceHasKeyboard() && compositor.layerSurfaces() == 0; });
    }
};

} // namespace

TEST(LayerShellModifierWatch, HoldsTheKeyboardUntilControlIsReleasedHoweverLongThatTakes)
{
    WatchRig rig;
    ASSERT_TRUE(rig.watch);
    rig.compositor.holdModifiers(controlFlag);
    rig.watch->watch(controlFlag);
    ASSERT_TRUE(rig.keyboardArrives());
    EXPECT_EQ(rig.reports, std::vector<std::uint64_t>({controlFlag}));
    // Control held for seconds: the deadline for the keyboard's arrival has
    // nothing more to say once it came.
    rig.scheduler.advance(ModifierWatch::keyboardTimeout * 3);
    test::processEventsUntil([] { return false; }, 50ms);
    EXPECT_TRUE(rig.watch->watching());
    EXPECT_TRUE(rig.compositor.layerSurfaceHasKeyboard());
    EXPECT_EQ(rig.reports, std::vector<std::uint64_t>({controlFlag}));

    rig.compositor.holdModifiers(controlFlag | shiftFlag);
    ASSERT_TRUE(test::processEventsUntil([&] { return rig.reports.size() == 2; }));
    rig.compositor.holdModifiers(0);
    ASSERT_TRUE(test::processEventsUntil([&] { return rig.reports.size() == 3; }));
    EXPECT_EQ(rig.reports, std::vector<std::uint64_t>({controlFlag, controlFlag | shiftFlag, 0}));
    EXPECT_FALSE(rig.watch->watching());
    EXPECT_TRUE(rig.keyboardBack());

    // A Control released before the keyboard came is a release at once.
    rig.reports.clear();
    rig.watch->watch(controlFlag);
    ASSERT_TRUE(rig.keyboardArrives());
    EXPECT_EQ(rig.reports, std::vector<std::uint64_t>({0}));
    EXPECT_TRUE(rig.keyboardBack());

    // A keyboard that never comes (another window keeps it) ends the switch
    // at the deadline rather than leave it running.
    rig.reports.clear();
    rig.compositor.holdModifiers(controlFlag);
    rig.compositor.refuseKeyboard(true);
    rig.watch->watch(controlFlag);
    test::processEventsUntil([&] { return rig.compositor.layerSurfaces() == 1; });
    rig.scheduler.advance(ModifierWatch::keyboardTimeout);
    EXPECT_EQ(rig.reports, std::vector<std::uint64_t>({0}));
    EXPECT_TRUE(rig.keyboardBack());
    EXPECT_TRUE(rig.log.isEmpty()) << rig.log.join("\n").toStdString();
}

// The main thread stops answering while the watch holds the keyboard (here
// it sleeps; a process stopped with SIGSTOP is the same to the compositor):
// the watchdog cuts the watch's connection and the keyboard comes back
// within a second. While the main thread answers, nothing is cut, however
// long Control is held. When the main thread is back, the switch ends, and
// the next one connects again.
TEST(LayerShellModifierWatch, TheKeyboardComesBackWhenTheMainThreadStopsAnswering)
{
    using Clock = std::chrono::steady_clock;
    WatchRig rig(true);
    ASSERT_TRUE(rig.watch);
    rig.compositor.holdModifiers(controlFlag);
    rig.watch->watch(controlFlag);
    ASSERT_TRUE(rig.keyboardArrives());
    ASSERT_GT(rig.watchdog->pid(), 0);
    for (int i = 0; i < 15; ++i) {
        rig.scheduler.advance(0.1);
        test::processEventsUntil([] { return false; }, 100ms);
    }
    EXPECT_TRUE(rig.compositor.layerSurfaceHasKeyboard()) << "a main thread that answers keeps it";

    std::atomic<bool> blocked{true};
    std::atomic<long long> backAfterMs{-1};
    std::thread observer([&] {
        const auto start = Clock::now();
        while (blocked) {
            if (!rig.compositor.layerSurfaceHasKeyboard()) {
                backAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    std::this_thread::sleep_for(1500ms); // the main thread hangs
    blocked = false;
    observer.join();
    EXPECT_GE(backAfterMs, 0) << "the keyboard stayed with the hung process";
    EXPECT_LT(backAfterMs, 1000);

    ASSERT_TRUE(test::processEventsUntil([&] { return rig.reports.size() == 2; }));
    EXPECT_EQ(rig.reports.back(), 0u) << "the switch ends when the main thread is back";
    EXPECT_TRUE(rig.log.contains(QStringLiteral("Keyboard watch: the Wayland connection broke"))) << rig.log.join("\n").toStdString();

    rig.reports.clear();
    rig.watch->watch(controlFlag);
    ASSERT_TRUE(rig.keyboardArrives());
    EXPECT_EQ(rig.reports, std::vector<std::uint64_t>({controlFlag}));
    rig.compositor.holdModifiers(0);
    EXPECT_TRUE(rig.keyboardBack());
}
