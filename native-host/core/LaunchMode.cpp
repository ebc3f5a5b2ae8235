// SPDX-License-Identifier: MIT
#include "LaunchMode.h"

#include "DebugLog.h"
#include "LogText.h"
#include "platform/system/ProcessFacts.h"

#include <sys/stat.h>

namespace vexlo {

// Tells a browser's launch from a user's by checks in a fixed order, the first decisive one
// winning: an extension origin among the arguments, then parent process 1, then a pipe on stdin.
// Whatever passes them all counts as launched directly.
bool isLaunchedDirectly(const ProcessFacts &process)
{
    for (const QString &argument : process.arguments()) {
        if (argument.startsWith(QLatin1String("chrome-extension://"))) {
            debugLog(QStringLiteral("Detected chrome-extension:// arg - launched via native messaging"));
            return false;
        }
    }
    // Comes before the stdin check, so parent 1 wins even over a pipe.
    if (process.parentPid() == 1) {
        debugLog(QStringLiteral("Parent PID is 1 (launchd) - launched directly"));
        return true;
    }
    if (const auto type = process.stdinFileType()) {
        const bool isPipe = *type == S_IFIFO;
        debugLog(QStringLiteral("stdin mode: %1, isPipe: %2").arg(*type).arg(boolText(isPipe)));
        if (isPipe)
            return false;
    }
    // Only logged; the answer is true either way.
    debugLog(QStringLiteral("isatty check: %1").arg(boolText(process.stdinIsTerminal())));
    return true;
}

} // namespace vexlo
