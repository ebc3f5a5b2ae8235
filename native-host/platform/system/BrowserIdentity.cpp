// SPDX-License-Identifier: MIT
#include "BrowserIdentity.h"

#include <array>

namespace vexlo {

namespace {

struct Identity {
    const char *path;  // exact path, or with `suffix` a path ending
    bool suffix;
    const char *bundleId;
    const char *name;
};

constexpr std::array<Identity, 12> identities{{
    {"/opt/google/chrome/chrome", false, "com.google.Chrome", "Google Chrome"},
    {"/opt/google/chrome-unstable/chrome", false, "com.google.Chrome.dev", "Google Chrome Dev"},
    {"/opt/google/chrome-canary/chrome", false, "com.google.Chrome.canary", "Google Chrome Canary"},
    {"/opt/brave.com/brave/brave", false, "com.brave.Browser", "Brave"},
    {"/opt/microsoft/msedge/msedge", false, "com.microsoft.edgemac", "Microsoft Edge"},
    {"/opt/vivaldi/vivaldi-bin", false, "com.vivaldi.Vivaldi", "Vivaldi"},
    // Opera's packages install under /usr/lib/<triplet>/ or /opt.
    {"/opera/opera", true, "com.operasoftware.Opera", "Opera"},
    {"/opera-gx/opera", true, "com.operasoftware.OperaGX", "Opera GX"},
    {"/usr/lib/chromium/chromium", false, "org.chromium.Chromium", "Chromium"},
    {"/usr/lib/chromium-browser/chromium-browser", false, "org.chromium.Chromium", "Chromium"},
    {"/opt/helium/helium", false, "net.imput.helium", "Helium"},
    {"/opt/chromium.org/thorium/thorium", false, "org.chromium.Thorium", "Thorium"},
}};

} // namespace

std::optional<RunningApplication> applicationForExecutable(const QString &path)
{
    for (const Identity &identity : identities) {
        const QString candidate = QString::fromLatin1(identity.path);
        if (identity.suffix ? path.endsWith(candidate) : path == candidate)
            return RunningApplication{QString::fromLatin1(identity.bundleId), QString::fromLatin1(identity.name)};
    }
    return std::nullopt;
}

} // namespace vexlo
