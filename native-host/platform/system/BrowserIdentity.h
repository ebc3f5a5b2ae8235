// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace vexlo {

// What Linux offers in place of an application bundle: the identifier and
// display name a browser's executable maps to.
struct RunningApplication {
    QString bundleId;
    QString name;
};

// The identity table: the executable paths the browsers' Linux packages
// install, mapped to their catalogue ids. Anything else has no identifier.
std::optional<RunningApplication> applicationForExecutable(const QString &path);

} // namespace vexlo
