// SPDX-License-Identifier: MIT
#include "overlay/ToastManager.h"
#include "platform/fakes/FakeScheduler.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <variant>

using namespace vexlo;

namespace {

// Drives a ToastManager on a FakeScheduler and checks what it publishes, and when a toast fades
// and is removed. The first test records the exact order of the published values; the
// parameterized one plays timed steps and reads the getters. Showing a toast only queues work, so
// the tests run the queue before they look at results. Time moves only through advance(), so a
// check can sit just before or exactly on a deadline.
TEST(ToastManager, ShowPublishesInOrderAndZeroDurationFadesOnTheNextPass)
{
    FakeScheduler mainQueue;
    ToastManager toast(mainQueue);
    QObject context;
    QStringList events;
    int willChange = 0;
    auto text = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    toast.observeIsVisible(&context, [&](bool v) { events << "isVisible " + text(v); });
    toast.observeIsAnimatingOut(&context, [&](bool v) { events << "isAnimatingOut " + text(v); });
    toast.observeMessage(&context, [&](const QString &m) { events << "message " + m; });
    toast.observeDetail(&context, [&](const QString &d) { events << "detail " + d; });
    QObject::connect(&toast, &ToastManager::objectWillChange, &context, [&] { ++willChange; });
    // Subscribing delivers the current value at once, so four events exist before any toast is
    // raised.
    EXPECT_EQ(events, (QStringList{"isVisible false", "isAnimatingOut false", "message ", "detail "}));
    events.clear();

    toast.showToast("Copied!", "https://example.org/", 0);
    EXPECT_TRUE(events.isEmpty());
    // One pass both shows the toast and, with a duration of 0, starts its fade, so isAnimatingOut
    // goes false and then true in the same batch.
    mainQueue.runPending();
    EXPECT_EQ(events, (QStringList{"isAnimatingOut false", "message Copied!", "detail https://example.org/",
                                   "isVisible true", "isAnimatingOut true"}));
    events.clear();
    mainQueue.advance(ToastManager::kRemovalDelay);
    EXPECT_EQ(events, (QStringList{"isVisible false", "isAnimatingOut false"}));
    // Five assignments for the show and fade plus two for the removal. Assignments count even when
    // the value stays the same, as with the first isAnimatingOut false.
    EXPECT_EQ(willChange, 7);
}

// A timeline on the virtual clock: toasts raised at given times, and what
// the model must show at given times.
struct Show {
    QString detail;
    double duration = 2.0;
};
struct Expect {
    bool visible;
    bool fading;
    // Left empty, the detail is not compared at that step.
    QString detail = {};
};
struct Step {
    double at;
    std::variant<Show, Expect> what;
};
struct TimelineCase {
    const char *name;
    std::vector<Step> steps;
};

class ToastTimeline : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(ToastTimeline, FollowsTheClock)
{
    FakeScheduler mainQueue;
    ToastManager toast(mainQueue);
    for (const Step &step : GetParam().steps) {
        // Steps must be listed in time order. Equal times are fine and advance the clock by 0.
        ASSERT_GE(step.at, mainQueue.now());
        mainQueue.advance(step.at - mainQueue.now());
        if (const auto *show = std::get_if<Show>(&step.what)) {
            toast.showToast(QStringLiteral("Copied!"), show->detail, show->duration);
            // Applies the queued show without moving the clock, so an Expect at the same time
            // already sees it.
            mainQueue.runPending();
            continue;
        }
        const auto &expect = std::get<Expect>(step.what);
        EXPECT_EQ(toast.isVisible(), expect.visible) << "at " << step.at;
        EXPECT_EQ(toast.isAnimatingOut(), expect.fading) << "at " << step.at;
        if (!expect.detail.isEmpty()) {
            EXPECT_EQ(toast.detail(), expect.detail) << "at " << step.at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToastTimeline,
    ::testing::Values(
        TimelineCase{"ShownTwoSecondsThenFadesAndIsRemoved",
                     {{0, Show{"a"}},
                      {0, Expect{true, false, "a"}},
                      {1.999, Expect{true, false}},
                      {2.0, Expect{true, true}},
                      {2.299, Expect{true, true}},
                      {2.3, Expect{false, false}},
                      {60, Expect{false, false}}}},
        TimelineCase{"SecondToastOneSecondLaterExtendsToThreeSeconds",
                     {{0, Show{"first"}},
                      {1, Show{"second"}},
                      {1, Expect{true, false, "second"}},
                      {2.5, Expect{true, false}},
                      {3.0, Expect{true, true}},
                      {3.3, Expect{false, false}}}},
        TimelineCase{"ToastDuringTheFadeIsOpaqueAgainForTheFullDuration",
                     {{0, Show{"first"}},
                      {2.1, Expect{true, true}},
                      {2.1, Show{"again"}},
                      {2.1, Expect{true, false, "again"}},
                      {2.3, Expect{true, false}},
                      {4.0, Expect{true, false}},
                      {4.1, Expect{true, true}},
                      {4.4, Expect{false, false}}}},
        TimelineCase{"ToastAfterRemovalStartsAFreshCycle",
                     {{0, Show{"a", 1.0}},
                      {1.3, Expect{false, false}},
                      {5, Show{"b", 1.0}},
                      {5, Expect{true, false, "b"}},
                      {6, Expect{true, true}},
                      {6.3, Expect{false, false}}}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
