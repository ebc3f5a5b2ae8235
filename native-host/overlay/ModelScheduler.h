// SPDX-License-Identifier: MIT
#pragma once

namespace vexlo {

class Scheduler;

// The main queue the process's shared models post their assignments to.
// main() installs it before anything touches VexloState::shared() or
// ToastManager::shared().
void installModelScheduler(Scheduler &scheduler);
Scheduler &modelScheduler();

} // namespace vexlo
