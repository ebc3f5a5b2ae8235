// SPDX-License-Identifier: MIT
#include "overlay/VexloState.h"
#include "platform/fakes/FakeScheduler.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <thread>

using namespace vexlo;

namespace {

// Checks which values VexloState publishes, and in what order, when its switcher commands run on a
// FakeScheduler. Commands only queue their assignments, so a test issues several, runs the queue
// once and compares the whole batch. A Recorder turns publications into strings, with tab lists
// reduced to their titles, so one list comparison covers both values and order. The last test
// issues its commands from a second thread.
TabInfo tab(qint64 id, const QString &title)
{
    TabInfo t;
    t.id = id;
    t.title = title;
    return t;
}

// Only titles appear, so tabs that differ in id alone look the same; an empty list gives "tabs
// []".
QString describe(const QList<TabInfo> &tabs)
{
    QStringList titles;
    for (const TabInfo &t : tabs)
        titles << t.title;
    return QStringLiteral("tabs [") + titles.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Records every publication of the three properties and counts will-change.
struct Recorder {
    // Subscribing calls each observer at once, so a new Recorder already holds three events, in
    // this order. Tests interested only in later changes clear them. The lambdas capture this, so
    // a Recorder must stay where it was built.
    explicit Recorder(VexloState &state)
    {
        state.observeIsVisible(&context, [this](bool v) { events << QStringLiteral("isVisible %1").arg(v ? "true" : "false"); });
        state.observeSelectedIndex(&context, [this](qint64 i) { events << QStringLiteral("selectedIndex %1").arg(i); });
        state.observeTabs(&context, [this](const QList<TabInfo> &tabs) { events << describe(tabs); });
        QObject::connect(&state, &VexloState::objectWillChange, &context, [this] { ++willChange; });
    }
    QObject context;
    QStringList events;
    int willChange = 0;
};

TEST(VexloState, NewSubscriberGetsCurrentValuesAtOnce)
{
    FakeScheduler mainQueue;
    VexloState state(mainQueue);
    state.showSwitcher({tab(1, "a"), tab(2, "b")}, 5);
    mainQueue.runPending();

    Recorder recorder(state);
    // Index 5 is delivered as it is although the list has two tabs. The first delivery does not
    // count as a change, so willChange stays 0.
    EXPECT_EQ(recorder.events, (QStringList{"isVisible true", "selectedIndex 5", "tabs [a,b]"}));
    EXPECT_EQ(recorder.willChange, 0);
}

TEST(VexloState, CommandsPublishEveryAssignmentInOrder)
{
    FakeScheduler mainQueue;
    VexloState state(mainQueue);
    Recorder recorder(state);
    recorder.events.clear();

    const QList<TabInfo> list{tab(1, "a"), tab(2, "b"), tab(3, "c")};
    state.hideSwitcher();
    state.updateSelection(2);
    state.showSwitcher(list, 0);
    EXPECT_TRUE(recorder.events.isEmpty()) << "commands only enqueue their assignments";
    mainQueue.runPending();
    EXPECT_EQ(recorder.events,
              (QStringList{"isVisible false", "selectedIndex 2", "tabs [a,b,c]", "selectedIndex 0", "isVisible true"}));
    // One each for the hide and the selection, three for the show: 1 + 1 + 3 = 5.
    EXPECT_EQ(recorder.willChange, 5);

    // Equal values publish again, and the list/index are never checked
    // against each other.
    recorder.events.clear();
    state.showSwitcher(list, 5);
    state.showSwitcher({}, 0);
    state.hideSwitcher();
    state.hideSwitcher();
    mainQueue.runPending();
    EXPECT_EQ(recorder.events, (QStringList{"tabs [a,b,c]", "selectedIndex 5", "isVisible true", "tabs []",
                                            "selectedIndex 0", "isVisible true", "isVisible false", "isVisible false"}));
    EXPECT_EQ(state.tabs().size(), 0);
}

// Hiding keeps the list, and the index is stored without clamping, so -3 survives.
TEST(VexloState, UpdateSelectionWhileHiddenOnlyMovesTheIndex)
{
    FakeScheduler mainQueue;
    VexloState state(mainQueue);
    state.showSwitcher({tab(1, "a")}, 0);
    state.hideSwitcher();
    state.updateSelection(-3);
    mainQueue.runPending();
    EXPECT_FALSE(state.isVisible());
    EXPECT_EQ(state.selectedIndex(), -3);
    EXPECT_EQ(describe(state.tabs()), "tabs [a]");
}

// The panel lets go of a list once the strip is off the screen; a list on
// screen, or one prepared for the next showing, stays.
TEST(VexloState, OnlyAHiddenListThatIsNotPreparedIsReleased)
{
    FakeScheduler mainQueue;
    VexloState state(mainQueue);
    Recorder recorder(state);
    recorder.events.clear();

    state.showSwitcher({tab(1, "a")}, 0);
    // Publishes nothing, because the list is on screen by the time this runs. The decision belongs
    // to the queued work, not to the call: at call time nothing has been shown yet.
    state.releaseHiddenList();
    state.prepareSwitcher({tab(2, "b")}, 0);
    state.hideSwitcher();
    // Empties the list even though it came from prepareSwitcher(), since that call was made while
    // the strip was showing and a hide followed.
    state.releaseHiddenList();
    state.prepareSwitcher({tab(3, "c")}, 0);
    // Keeps [c], which was prepared while hidden. After dropPrepared() the next release empties
    // it, and the one after that finds nothing to publish.
    state.releaseHiddenList();
    state.dropPrepared();
    state.releaseHiddenList();
    state.releaseHiddenList();
    mainQueue.runPending();
    EXPECT_EQ(recorder.events, (QStringList{"tabs [a]", "selectedIndex 0", "isVisible true", "tabs [b]", "selectedIndex 0",
                                            "isVisible false", "tabs []", "tabs [c]", "selectedIndex 0", "isVisible false",
                                            "tabs []"}));
}

TEST(VexloState, CommandsFromOtherThreadsApplyOnTheMainQueueInCallOrder)
{
    FakeScheduler mainQueue;
    VexloState state(mainQueue);
    Recorder recorder(state);
    recorder.events.clear();

    std::thread reader([&] {
        for (int i = 0; i < 50; ++i)
            state.updateSelection(i);
        state.showSwitcher({tab(9, "z")}, 7);
    });
    // Joining before the queue runs means all the commands are waiting, and the recorder is then
    // used by this thread alone.
    reader.join();
    EXPECT_TRUE(recorder.events.isEmpty()) << "a blocked main thread shows no change";
    mainQueue.runPending();
    // 50 selections plus the three assignments of the show. A wrong size stops the test here,
    // before the loop indexes into the list.
    ASSERT_EQ(recorder.events.size(), 53);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(recorder.events[i], QStringLiteral("selectedIndex %1").arg(i));
    EXPECT_EQ(recorder.events.mid(50), (QStringList{"tabs [z]", "selectedIndex 7", "isVisible true"}));
}

} // namespace
