// SPDX-License-Identifier: MIT
#pragma once

namespace vexlo {

// Hands memory the allocator holds but no longer uses back to the system.
// A showing parses megabytes of tab data, partly on the reader thread, and
// glibc keeps such freed blocks in its arenas for the process's lifetime.
void releaseFreeMemory();

// Makes every thread allocate from one arena. glibc gives threads that meet
// a busy arena arenas of their own, and hands back only the main arena's top
// when trimming: memory the reader thread once used stayed with the process,
// a step of up to 2 MB depending on which arena a thread happened to get.
// Our few threads allocate little at the same moment (and each has its own
// small-block cache), so sharing costs nothing measurable. Call before any
// thread starts.
void keepOneAllocatorArena();

} // namespace vexlo
