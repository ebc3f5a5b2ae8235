// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace vexlo {

// Path of the running executable, or nothing when the system reports none.
using ExecutablePath = std::function<std::optional<QString>()>;

// Reads /proc/self/exe.
std::optional<QString> runningExecutablePath();

} // namespace vexlo
