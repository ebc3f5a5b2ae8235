// SPDX-License-Identifier: MIT
#pragma once

#include "Startup.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace vexlo {

class ProcessTree;
struct RunningApplication;

inline constexpr int parentSearchDepth = 10;

// The owner rules for one ancestor, in their order; logs the line of the
// rule that matched. `name` may be empty.
std::optional<DetectedBrowser> matchOwnerBrowser(int level, pid_t pid, const QString &bundleId, const QString &name,
                                                 const QSet<QString> &enabledBundleIds);

using ApplicationLookup = std::function<std::optional<RunningApplication>(const QString &executable)>;

// Walks up from our parent, at most ten levels, to the browser that
// started us. `enabledBundleIds` is asked afresh at every level.
std::optional<DetectedBrowser> detectParentBrowser(const ProcessTree &tree,
                                                   const std::function<QSet<QString>()> &enabledBundleIds,
                                                   const ApplicationLookup &lookup);
std::optional<DetectedBrowser> detectParentBrowser(const ProcessTree &tree,
                                                   const std::function<QSet<QString>()> &enabledBundleIds);

} // namespace vexlo
