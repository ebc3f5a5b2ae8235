// SPDX-License-Identifier: MIT
#include "ParentBrowser.h"

#include "DebugLog.h"
#include "platform/system/BrowserIdentity.h"
#include "platform/system/ProcessTree.h"

namespace vexlo {

// Finds the browser that started this process by climbing the process tree from the parent. At
// each level the executable is resolved to an application, whose id and name are matched against
// the enabled ids and then against known browser families. The first match ends the climb, so the
// nearest ancestor wins. The process id returned is that of the matching process, which may be a
// helper, while the bundle id is the family's main one unless the id was enabled as it stands.
std::optional<DetectedBrowser> matchOwnerBrowser(int level, pid_t pid, const QString &id, const QString &name,
                                                 const QSet<QString> &enabledBundleIds)
{
    const auto found = [pid](const char *bundleId, const QString &logLine) {
        // An empty log line means the match is returned without logging.
        if (!logLine.isEmpty())
            debugLog(logLine);
        return DetectedBrowser{QString::fromLatin1(bundleId), pid};
    };
    // Case-sensitive, so the spelling of each part below matters.
    const auto contains = [&id](const char *part) { return id.contains(QLatin1String(part)); };
    const QString pidText = QString::number(pid);

    if (enabledBundleIds.contains(id)) {
        // The id and the PID go in with one arg() call, so a "%3" inside the id is not taken for a
        // placeholder.
        debugLog(QStringLiteral("Found browser at level %1: %2 with PID %3").arg(level).arg(id, pidText));
        return DetectedBrowser{id, pid};
    }
    // The two channel prefixes must come before the general "Chrome" test, which they would also
    // pass: "com.google.Chrome.canary.helper" would otherwise be reported as com.google.Chrome.
    if (id.startsWith(QLatin1String("com.google.Chrome.canary")))
        return found("com.google.Chrome.canary", QStringLiteral("Found Chrome Canary helper process with PID ") + pidText);
    if (id.startsWith(QLatin1String("com.google.Chrome.dev")))
        return found("com.google.Chrome.dev", QStringLiteral("Found Chrome Dev helper process with PID ") + pidText);
    // The only test that also looks at the name, so a process whose id says nothing of Chrome can
    // still match here.
    if (contains("Chrome") || name.contains(QLatin1String("Chrome")))
        return found("com.google.Chrome",
                     QStringLiteral("Found Chrome-related process, assuming com.google.Chrome with PID ") + pidText);
    if (contains("Helium") || contains("imput"))
        return found("net.imput.helium", QStringLiteral("Found Helium-related process with PID ") + pidText);
    if (contains("Brave"))
        return found("com.brave.Browser", {});
    if (contains("Edge"))
        return found("com.microsoft.edgemac", {});
    if (contains("Thorium"))
        return found("org.chromium.Thorium", {});
    if (contains("perplexity") || contains("comet"))
        return found("ai.perplexity.comet", {});
    if (contains("openai") || contains("atlas"))
        return found("com.openai.atlas", {});
    return std::nullopt;
}

std::optional<DetectedBrowser> detectParentBrowser(const ProcessTree &tree,
                                                   const std::function<QSet<QString>()> &enabledBundleIds,
                                                   const ApplicationLookup &lookup)
{
    pid_t pid = tree.ownParent();
    debugLog(QStringLiteral("Starting parent detection from PID: %1").arg(pid));

    for (int level = 0; level < parentSearchDepth; ++level) {
        if (const auto executable = tree.executableOf(pid)) {
            if (const auto application = lookup(*executable)) {
                debugLog(QStringLiteral("Level %1: PID %2 = %3").arg(level).arg(pid).arg(application->bundleId));
                // The enabled ids are fetched anew for each application found. A level without an
                // executable, application or match does not end the climb.
                if (auto owner = matchOwnerBrowser(level, pid, application->bundleId, application->name, enabledBundleIds()))
                    return owner;
            }
        }
        const auto parent = tree.parentOf(pid);
        if (!parent) {
            debugLog(QStringLiteral("sysctl failed at level %1").arg(level));
            break;
        }
        debugLog(QStringLiteral("Level %1: PID %2 parent is %3").arg(level).arg(pid).arg(*parent));
        // Stops at a process that is its own parent and before PID 1 or 0. With the chain 4200,
        // 4100, 1, levels 0 and 1 are examined and the climb ends there.
        if (*parent == pid || *parent < 2)
            break;
        pid = *parent;
    }
    debugLog(QStringLiteral("Could not detect parent browser after walking tree"));
    return std::nullopt;
}

std::optional<DetectedBrowser> detectParentBrowser(const ProcessTree &tree,
                                                   const std::function<QSet<QString>()> &enabledBundleIds)
{
    return detectParentBrowser(tree, enabledBundleIds, applicationForExecutable);
}

} // namespace vexlo
