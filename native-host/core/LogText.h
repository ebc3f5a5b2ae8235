// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace vexlo {

// Booleans appear in log lines as "true" and "false".
inline QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace vexlo
