// SPDX-License-Identifier: MIT
#pragma once

namespace vexlo {

// Hands memory the allocator holds but no longer uses back to the system.
// A showing parses megabytes of tab data, partly on the reader thread, and
// glibc keeps such freed blocks in its arenas for the process's lifetime.
void releaseFreeMemory();

} // namespace vexlo
