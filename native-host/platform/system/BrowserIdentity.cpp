// SPDX-License-Identifier: MIT
#include "BrowserIdentity.h"
#include "ProcessTree.h"

namespace vexlo {

namespace {

// Ties browser executables and desktop entries to bundle identifiers through one constant table,
// which the lookups scan from the top. A process is resolved from its id to an executable path
// through ProcessTree, then from that path to an identifier and a display name. The other
// direction leads from an identifier to the desktop entries of its rows outside a sandbox. Several
// rows may share one identifier, so row order shows in that result. The table is fixed at compile
// time, so no call has to come first.
constexpr Sandbox none = Sandbox::None;

// The paths come from each package's own file list or build recipe: Debian's
// and Arch's chromium, Fedora's chromium spec, openSUSE's chromium spec and
// its install script, Gentoo's www-client/chromium ebuild; the makers' .deb and
// .rpm packages of the others; Flathub's application ids; the snaps' exported
// desktop entries ("<snap>_<application>").
constexpr BrowserInstall installs[] = {
    {"com.google.Chrome", "Google Chrome", "Google: google-chrome-stable", "/opt/google/chrome/chrome", false,
     "google-chrome", none},
    {"com.google.Chrome.beta", "Google Chrome Beta", "Google: google-chrome-beta", "/opt/google/chrome-beta/chrome",
     false, "google-chrome-beta", none},
    {"com.google.Chrome.dev", "Google Chrome Dev", "Google: google-chrome-unstable", "/opt/google/chrome-unstable/chrome",
     false, "google-chrome-unstable", none},
    {"com.google.Chrome.canary", "Google Chrome Canary", "Google: google-chrome-canary",
     "/opt/google/chrome-canary/chrome", false, "google-chrome-canary", none},
    {"com.brave.Browser", "Brave", "Brave: brave-browser", "/opt/brave.com/brave/brave", false, "brave-browser", none},
    {"com.microsoft.edgemac", "Microsoft Edge", "Microsoft: microsoft-edge-stable", "/opt/microsoft/msedge/msedge", false,
     "microsoft-edge", none},
    {"com.vivaldi.Vivaldi", "Vivaldi", "Vivaldi: vivaldi-stable; Arch: vivaldi", "/opt/vivaldi/vivaldi-bin", false,
     "vivaldi-stable", none},
    // Opera's .deb installs under /usr/lib/<triplet>/, its .rpm under /usr/lib64/.
    {"com.operasoftware.Opera", "Opera", "Opera: opera-stable", "/opera/opera", true, "opera", none},
    {"com.operasoftware.OperaGX", "Opera GX", "Opera: opera-gx-stable", "/opera-gx/opera", true, "opera-gx", none},
    {"org.chromium.Chromium", "Chromium", "Debian, Arch: chromium",
     "/usr/lib/chromium/chromium", false, "chromium", none},
    {"org.chromium.Chromium", "Chromium", "Ubuntu before 19.10: chromium-browser",
     "/usr/lib/chromium-browser/chromium-browser", false, "chromium-browser", none},
    {"org.chromium.Chromium", "Chromium", "Fedora: chromium", "/usr/lib64/chromium-browser/chromium-browser", false,
     "chromium-browser", none},
    {"org.chromium.Chromium", "Chromium", "openSUSE: chromium", "/usr/lib64/chromium/chrome", false, "chromium-browser",
     none},
    {"org.chromium.Chromium", "Chromium", "openSUSE, older releases: chromium", "/usr/lib64/chromium/chromium", false,
     "chromium-browser", none},
    {"org.chromium.Chromium", "Chromium", "Gentoo: www-client/chromium", "/usr/lib64/chromium-browser/chrome", false,
     "chromium-browser-chromium", none},
    {"net.imput.helium", "Helium", "Helium", "/opt/helium/helium", false, "helium", none},
    {"org.chromium.Thorium", "Thorium", "Thorium: thorium-browser", "/opt/chromium.org/thorium/thorium", false,
     "thorium-browser", none},

    {"org.chromium.Chromium", "Chromium", "Ubuntu: the chromium snap", nullptr, false, "chromium_chromium", Sandbox::Snap},
    {"com.brave.Browser", "Brave", "the brave snap", nullptr, false, "brave_brave", Sandbox::Snap},
    {"com.operasoftware.Opera", "Opera", "the opera snap", nullptr, false, "opera_opera", Sandbox::Snap},
    {"com.vivaldi.Vivaldi", "Vivaldi", "the vivaldi snap", nullptr, false, "vivaldi_vivaldi-stable", Sandbox::Snap},
    {"org.chromium.Chromium", "Chromium", "Flathub: org.chromium.Chromium", nullptr, false, "org.chromium.Chromium",
     Sandbox::Flatpak},
    {"com.google.Chrome", "Google Chrome", "Flathub: com.google.Chrome", nullptr, false, "com.google.Chrome",
     Sandbox::Flatpak},
    {"com.google.Chrome.dev", "Google Chrome Dev", "Flathub: com.google.ChromeDev", nullptr, false,
     "com.google.ChromeDev", Sandbox::Flatpak},
    {"com.brave.Browser", "Brave", "Flathub: com.brave.Browser", nullptr, false, "com.brave.Browser", Sandbox::Flatpak},
    {"com.microsoft.edgemac", "Microsoft Edge", "Flathub: com.microsoft.Edge", nullptr, false, "com.microsoft.Edge",
     Sandbox::Flatpak},
    {"com.vivaldi.Vivaldi", "Vivaldi", "Flathub: com.vivaldi.Vivaldi", nullptr, false, "com.vivaldi.Vivaldi",
     Sandbox::Flatpak},
    {"com.operasoftware.Opera", "Opera", "Flathub: com.opera.Opera", nullptr, false, "com.opera.Opera", Sandbox::Flatpak},
};

} // namespace

std::span<const BrowserInstall> browserInstalls()
{
    // The span refers to the array itself, which has static storage: no row is copied, and the
    // view stays valid until the process ends.
    return installs;
}

// Returns at the first matching row. The comparison is case-sensitive and follows no links, so
// `path` must be the program file itself: "/usr/lib/chromium/chromium" gives
// org.chromium.Chromium, while "/usr/bin/chromium" gives nothing.
std::optional<RunningApplication> applicationForExecutable(const QString &path)
{
    for (const BrowserInstall &install : installs) {
        // Sandboxed rows have a null executable, which would become an empty string below; an
        // empty `path` would equal that and pass for the first sandboxed browser.
        if (!install.executable)
            continue;
        const QString candidate = QString::fromLatin1(install.executable);
        // The leading slash in a suffix row makes the whole folder name count:
        // "/usr/lib64/opera-gx/opera" ends with "/opera-gx/opera" but not with "/opera/opera", so
        // the two Opera builds stay apart.
        if (install.suffix ? path.endsWith(candidate) : path == candidate)
            return RunningApplication{QString::fromLatin1(install.bundleId), QString::fromLatin1(install.name)};
    }
    return std::nullopt;
}

std::optional<RunningApplication> applicationOfProcess(const ProcessTree &processes, pid_t pid)
{
    // Zero and negative ids name no single process, so they are turned away before the process
    // tree is asked.
    if (pid <= 0)
        return std::nullopt;
    const std::optional<QString> executable = processes.executableOf(pid);
    // A process whose executable cannot be told and one that runs some other program give the same
    // empty answer.
    return executable ? applicationForExecutable(*executable) : std::nullopt;
}

// Walks the whole table instead of stopping at a match, since one browser may be packaged under
// several entry names. An unknown identifier gives an empty list.
QStringList desktopEntriesOf(const QString &bundleId)
{
    QStringList entries;
    for (const BrowserInstall &install : installs) {
        const QString entry = QString::fromLatin1(install.desktopEntry);
        // Rows for different distributions repeat an entry name. For org.chromium.Chromium, six
        // rows outside a sandbox come down to three entries: chromium, chromium-browser,
        // chromium-browser-chromium.
        if (install.sandbox == Sandbox::None && bundleId == QLatin1String(install.bundleId) && !entries.contains(entry))
            entries << entry;
    }
    return entries;
}

// Builds the paths without looking at the disk, so a returned folder need not exist.
QStringList sandboxApplicationFolders(Sandbox sandbox, const QString &home)
{
    switch (sandbox) {
    case Sandbox::Snap:
        return {QStringLiteral("/var/lib/snapd/desktop/applications")};
    case Sandbox::Flatpak:
        // Flatpak has system-wide and per-user installs, each with its own export folder. `home`
        // is joined as it stands, so "/home/user" gives
        // "/home/user/.local/share/flatpak/exports/share/applications".
        return {QStringLiteral("/var/lib/flatpak/exports/share/applications"),
                home + QStringLiteral("/.local/share/flatpak/exports/share/applications")};
    case Sandbox::None:
        break;
    }
    // Sandbox::None ends here with an empty list, so a loop over the folders does nothing for it.
    return {};
}

QString sandboxName(Sandbox sandbox)
{
    switch (sandbox) {
    case Sandbox::Snap:
        return QStringLiteral("Snap");
    case Sandbox::Flatpak:
        return QStringLiteral("Flatpak");
    case Sandbox::None:
        break;
    }
    // No sandbox has no name: callers get a null string, which also tests as empty.
    return {};
}

} // namespace vexlo
