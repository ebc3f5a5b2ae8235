// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace vexlo::test {

// Whether every test must run: in the test command's run (scripts/test.sh)
// and in CI a missing tool, server or permission is a fault of the set-up,
// never a pass.
inline bool everythingNeeded()
{
    const char *ci = std::getenv("CI");
    const char *all = std::getenv("VEXLO_NEEDS_ALL");
    return (ci && std::strcmp(ci, "true") == 0) || (all && std::strcmp(all, "1") == 0);
}

} // namespace vexlo::test

// Leaves the test because something it needs is missing: a failure naming it
// where every test must run, a skip where one test is run by hand.
#define VEXLO_MISSING(what)                                                                                            \
    if (::vexlo::test::everythingNeeded())                                                                             \
        GTEST_FAIL() << "missing: " << what;                                                                           \
    else                                                                                                               \
        GTEST_SKIP() << what
