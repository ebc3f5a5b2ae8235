// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace vexlo {

// Path of the running executable, or nothing when the system reports none.
using ExecutablePath = std::function<std::optional<QString>()>;

// The executable a /proc/PID/exe link points at. A binary replaced on disk
// (a package upgrade under a running process) is reported by its path, without
// the kernel's " (deleted)" mark: that is where the new one now is.
std::optional<QString> readExecutableLink(const QString &link);

// Reads /proc/self/exe.
std::optional<QString> runningExecutablePath();

} // namespace vexlo
