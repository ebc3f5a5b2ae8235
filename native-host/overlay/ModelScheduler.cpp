// SPDX-License-Identifier: MIT
#include "ModelScheduler.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vexlo {

namespace {
// Keeps a process-wide pointer to a scheduler it does not own, so the installed object must
// outlive every use; asking for it before installation aborts the process.
std::atomic<Scheduler *> g_scheduler{nullptr};
} // namespace

void installModelScheduler(Scheduler &scheduler)
{
    g_scheduler.store(&scheduler);
}

Scheduler &modelScheduler()
{
    Scheduler *scheduler = g_scheduler.load();
    if (!scheduler) {
        std::fputs("vexlo: a shared model was used before its scheduler was installed\n", stderr);
        std::abort();
    }
    return *scheduler;
}

} // namespace vexlo
