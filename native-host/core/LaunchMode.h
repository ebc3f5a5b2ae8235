// SPDX-License-Identifier: MIT
#pragma once

namespace vexlo {

class ProcessFacts;

// True when the user started us; false when a browser did (its extension's
// origin on the command line, or standard input a pipe).
bool isLaunchedDirectly(const ProcessFacts &process);

} // namespace vexlo
