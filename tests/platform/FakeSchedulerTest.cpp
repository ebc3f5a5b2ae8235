// SPDX-License-Identifier: MIT
#include "platform/fakes/FakeScheduler.h"

#include <gtest/gtest.h>

using namespace vexlo;

// The virtual clock is what every timer test stands on: check the orders it promises.
TEST(FakeScheduler, RunsTimersInDueOrderAndHonoursCancel)
{
    FakeScheduler scheduler;
    std::vector<std::string> log;
    scheduler.post([&] { log.push_back("posted"); });
    auto late = scheduler.after(2.0, [&] { log.push_back("2.0"); });
    scheduler.after(0.5, [&] {
        log.push_back("0.5");
        scheduler.post([&] { log.push_back("posted by 0.5"); });
        // The delay counts from the clock inside the callback: 0.5 + 0.5 makes it due at 1.0,
        // between the ticks at 0.75 and 1.5, within the same advance.
        scheduler.after(0.5, [&] { log.push_back("1.0"); });
    });
    auto cancelled = scheduler.after(0.7, [&] { log.push_back("cancelled"); });
    // The label records the clock as the callback sees it, which must be the timer's own due time
    // and not the 1.6 the advance ends on. Both 0.75 and 1.5 are exact in binary, so the cast to
    // int loses nothing.
    auto tick = scheduler.every(0.75, [&] { log.push_back("tick@" + std::to_string(int(scheduler.now() * 100))); });
    cancelled->cancel();

    scheduler.advance(1.6);
    EXPECT_EQ(log, (std::vector<std::string>{"posted", "0.5", "posted by 0.5", "tick@75", "1.0", "tick@150"}));
    EXPECT_DOUBLE_EQ(scheduler.now(), 1.6);

    log.clear();
    tick->cancel();
    late->cancel();
    late->cancel(); // twice is harmless
    // Far enough to pass 2.0 and the tick due at 2.25, so an empty log shows that both cancels
    // held.
    scheduler.advance(10);
    EXPECT_TRUE(log.empty());
}

TEST(FakeScheduler, ZeroDelayRunsOnNextPass)
{
    FakeScheduler scheduler;
    int runs = 0;
    scheduler.after(0, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    scheduler.runPending();
    EXPECT_EQ(runs, 1);
}
