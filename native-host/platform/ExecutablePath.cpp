// SPDX-License-Identifier: MIT
#include "ExecutablePath.h"

#include <climits>
#include <unistd.h>

namespace vexlo {

std::optional<QString> runningExecutablePath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
    // counts as failure and the length is passed on.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
        return std::nullopt;
    return QString::fromLocal8Bit(buffer, length);
}

} // namespace vexlo
