// SPDX-License-Identifier: MIT
#include "BrowserConfigManager.h"
#include "overlay/Observable.h"

#include "core/DebugLog.h"
#include "core/Globals.h"
#include "NativeHostManifest.h"
#include "platform/NotificationCenter.h"
#include "platform/qt/HttpClient.h"
#include "platform/Scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace vexlo {

namespace {

// Loads, merges, publishes and saves the browser list and the keyboard shortcuts, each kept in a
// JSON file of its own. Construction settles the paths, loads both files and then requests the
// remote browser list; a usable answer is cached and makes loadConfig run again on top of it.
// Changes are published in memory first and then written through save(), which has
// UnreadableSettings move an unreadable file aside before anything replaces it. Copies of the
// enabled ids and the shortcuts are kept under m_snapshotMutex for callers on other threads.
std::mutex sharedMutex;
// Guarded by sharedMutex. It must be set before the first shared(), since calling an empty
// std::function throws.
std::function<std::unique_ptr<BrowserConfigManager>()> sharedFactory;

} // namespace

SmallFile readSettingsFile(const QString &path)
{
    return readSmallFile(path, kSettingsFileCap, FollowLinks::Yes);
}

// Returns the failure in words, or nothing on success. Links are followed as in readSettingsFile,
// so a settings file that is a link is read and written at the same place.
std::optional<QString> saveSettingsFile(const QString &path, const QByteArray &bytes)
{
    return writeFileAtomically(path, bytes, 0644, FollowLinks::Yes, true);
}

namespace {

// A folder we cannot write to, in words; nothing when we can.
std::optional<QString> unwritable(const QString &folder)
{
    if (::access(QFile::encodeName(folder).constData(), W_OK) == 0)
        return std::nullopt;
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Every instance reads the settings from their files, so a change that
// cannot be saved is not kept (a recorded shortcut goes back to the one in
// force at once).
QString unsavedSettings(const QString &why)
{
    return QStringLiteral("Settings cannot be saved (") + why
           + QStringLiteral("): changes made here are not kept, and the saved settings stay as they were.");
}

} // namespace

// Each load reports its outcome here. A later good read clears the mark, so a file that has been
// mended in the meantime is not moved away at the next save.
void UnreadableSettings::note(const QString &path, bool unreadable, const QString &why)
{
    m_unreadable = unreadable;
    if (!unreadable)
        return;
    debugLog(QStringLiteral("Could not read settings file ") + path + QStringLiteral(": ") + why
             + (m_keptAside ? QString() : QStringLiteral(" (kept as ") + path + QStringLiteral(".corrupt at the next save)")));
}

// Nothing returned means the save may go ahead; a text says why it must not. Once a file has been
// kept, later unreadable ones are not moved, so the first .corrupt copy is not replaced by them.
std::optional<QString> UnreadableSettings::keepBeforeSave(const QString &path)
{
    if (!m_unreadable || m_keptAside)
        return std::nullopt;
    const QString aside = path + QStringLiteral(".corrupt");
    // Moved, not copied: a file too large to read or one that is not a
    // regular file is kept just as well. A file that went meanwhile needs
    // no keeping; one that stays where it is must not be saved over.
    const bool moved = ::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0;
    if (!moved && errno != ENOENT) {
        // The error is put into words before debugLog runs, because further calls may change
        // errno.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        debugLog(QStringLiteral("Could not keep the unreadable settings file ") + path + QStringLiteral(" as ") + aside
                 + QStringLiteral(": ") + why + QStringLiteral(" (not saved over)"));
        return QStringLiteral("the unreadable ") + path + QStringLiteral(" could not be kept as ") + aside
               + QStringLiteral(": ") + why;
    }
    // Also reached when the file had vanished: there is nothing left to protect, so the save may
    // proceed, and only a real move is logged.
    m_keptAside = true;
    m_unreadable = false;
    if (moved)
        debugLog(QStringLiteral("Kept the unreadable settings file as ") + aside);
    return std::nullopt;
}

// m_self is a shared pointer holding this object's address. Callbacks that may outlive the manager
// keep a weak copy of it and can tell from that whether the manager still exists.
BrowserConfigManager::BrowserConfigManager(Services services)
    : m_services(std::move(services)), m_self(std::make_shared<BrowserConfigManager *>(this))
{
    m_applicationFolders = m_services.applicationFolders;
    if (m_applicationFolders.isEmpty())
        m_applicationFolders = {QStringLiteral("/usr/share/applications"),
                                m_services.folders.home + QStringLiteral("/.local/share/applications")};

    const QString folder = m_services.folders.vexloConfig();
    // A folder that could not be created shows up in the writability test that follows, since
    // access() fails for a missing folder too.
    QDir().mkpath(folder);
    if (const std::optional<QString> why = unwritable(folder))
        setSettingsProblem(unsavedSettings(folder + QStringLiteral(" is not writable: ") + *why));
    m_configPath = folder + QStringLiteral("/browser_config.json");
    m_cachePath = folder + QStringLiteral("/browser_list_cache.json");
    m_shortcutsPath = folder + QStringLiteral("/shortcuts.json");

    // The loads need the paths set above. The fetch comes last, so the manager already has a list
    // to work with whatever becomes of the request.
    loadConfig();
    loadShortcuts();
    fetchRemoteBrowserList();
}

BrowserConfigManager &BrowserConfigManager::shared()
{
    // The first user may be the message-reader thread (a "register" before
    // start-up got to it), so construction is guarded.
    static BrowserConfigManager *instance = [] {
        // The lock is held while the factory runs, and the static is still being initialized, so
        // neither the factory nor the constructor may call shared() or setSharedFactory(). The
        // released manager is never deleted and lives as long as the process.
        std::lock_guard lock(sharedMutex);
        BrowserConfigManager *manager = sharedFactory().release();
        // Its signals and queued calls belong to the main thread, whichever
        // thread got here first.
        if (QCoreApplication *app = QCoreApplication::instance())
            manager->moveToThread(app->thread());
        return manager;
    }();
    return *instance;
}

// Has an effect only before the first shared(); the instance made there is not replaced.
void BrowserConfigManager::setSharedFactory(std::function<std::unique_ptr<BrowserConfigManager>()> factory)
{
    std::lock_guard lock(sharedMutex);
    sharedFactory = std::move(factory);
}

QUrl BrowserConfigManager::defaultVendorBaseUrl()
{
    return QUrl(QStringLiteral(VEXLO_VENDOR_BASE_URL));
}

void BrowserConfigManager::setShowingSetup(bool value)
{
    publish(this, &BrowserConfigManager::willChange, m_showingSetup, value, &BrowserConfigManager::showingSetupChanged);
}

// Changes memory only. Writing the file, updating the globals and telling other instances is left
// to saveShortcuts.
void BrowserConfigManager::setShortcuts(const ShortcutsConfiguration &value)
{
    emit willChange();
    m_shortcuts = value;
    {
        // The lock ends with this block, before the signal goes out, so a slot may call
        // currentShortcuts() without blocking on itself.
        std::lock_guard lock(m_snapshotMutex);
        m_shortcutsSnapshot = value;
    }
    emit shortcutsChanged(value);
}

void BrowserConfigManager::setShowExtensionUpdateInstructions(bool value)
{
    publish(this, &BrowserConfigManager::willChange, m_showExtensionUpdateInstructions, value, &BrowserConfigManager::showExtensionUpdateInstructionsChanged);
}

// Replaces the whole list and derives the enabled ids from it, so the two cannot drift apart: a
// list with A enabled and B disabled gives the set {A}. willChange goes out while the old list
// still stands, browsersChanged once list and set are both new.
void BrowserConfigManager::setBrowsers(QList<BrowserInfo> browsers)
{
    emit willChange();
    m_browsers = std::move(browsers);
    QSet<QString> enabled;
    for (const BrowserInfo &browser : std::as_const(m_browsers)) {
        if (browser.isEnabled)
            enabled.insert(browser.id);
    }
    {
        std::lock_guard lock(m_snapshotMutex);
        m_enabledIds = std::move(enabled);
    }
    emit browsersChanged(m_browsers);
}

// Returns a copy taken under the lock, so a caller on another thread never touches m_browsers.
QSet<QString> BrowserConfigManager::enabledBundleIds() const
{
    std::lock_guard lock(m_snapshotMutex);
    return m_enabledIds;
}

ShortcutsConfiguration BrowserConfigManager::currentShortcuts() const
{
    std::lock_guard lock(m_snapshotMutex);
    return m_shortcutsSnapshot;
}

// Starts from the base list and lays the saved settings over it. Order and all other fields come
// from the base list; only the extension id and the two switches come from the file. Without a
// usable file the base list is published with its own defaults. It may run more than once, since a
// fetched list triggers it again.
void BrowserConfigManager::loadConfig()
{
    const QString legacyPath = QFileInfo(m_configPath).dir().filePath(QStringLiteral("browsers.json"));
    // The old file is taken over only while the new one does not exist, so newer settings are not
    // replaced by older ones.
    if (QFileInfo::exists(legacyPath) && !QFileInfo::exists(m_configPath)) {
        QFile::rename(legacyPath, m_configPath);
        debugLog(QStringLiteral("Migrated browsers.json to browser_config.json"));
    }

    QList<BrowserInfo> merged = baseBrowserList();

    const SmallFile file = readSettingsFile(m_configPath);
    QString why = file.error;
    const auto saved = file.status == SmallFile::Status::Read ? decodeBrowserInfoList(file.bytes, &why) : std::nullopt;
    // A missing file is normal, as on a first start. Only one that exists but could not be read or
    // decoded is marked to be kept aside.
    m_configFile.note(m_configPath, file.status != SmallFile::Status::Missing && !saved, why);
    if (!saved) {
        setBrowsers(std::move(merged));
        return;
    }

    // The first saved entry with a matching id wins; later duplicates are ignored.
    for (BrowserInfo &browser : merged) {
        for (const BrowserInfo &setting : *saved) {
            if (setting.id == browser.id) {
                browser.extensionId = setting.extensionId;
                browser.isEnabled = setting.isEnabled;
                browser.combineAllWindows = setting.combineAllWindows;
                break;
            }
        }
    }
    // Enabled browsers the catalogue does not know keep their own entries,
    // up to a number no one enables by hand; the window would otherwise
    // build a row for each of thousands.
    QSet<QString> listed;
    for (const BrowserInfo &browser : std::as_const(merged))
        listed.insert(browser.id);
    qsizetype orphans = 0, dropped = 0;
    for (const BrowserInfo &setting : *saved) {
        if (!setting.isEnabled || listed.contains(setting.id))
            continue;
        // Ids already taken over are in listed, so a duplicate neither uses up a place nor counts
        // as dropped. Entries beyond the limit are missing from the published list, and therefore
        // from the file at the next saveConfig.
        if (orphans == maxUnlistedBrowsers) {
            ++dropped;
            continue;
        }
        listed.insert(setting.id);
        merged.append(setting);
        ++orphans;
    }
    if (dropped > 0)
        debugLog(QStringLiteral("Ignored %1 enabled browsers of %2 that are not in the browser list (at most %3 are kept)")
                     .arg(dropped)
                     .arg(m_configPath)
                     .arg(maxUnlistedBrowsers));
    setBrowsers(std::move(merged));
}

// The cached remote list wins when it can be read and decoded; otherwise the built-in one serves.
// A decoded list is used even if empty, which is why fetchRemoteBrowserList refuses to cache an
// empty one.
QList<BrowserInfo> BrowserConfigManager::baseBrowserList() const
{
    const SmallFile file = readSettingsFile(m_cachePath);
    if (const auto definitions = file.status == SmallFile::Status::Read ? decodeBrowserDefinitionList(file.bytes) : std::nullopt) {
        debugLog(QStringLiteral("Using cached remote browser list (%1 browsers)").arg(definitions->size()));
        QList<BrowserInfo> browsers;
        browsers.reserve(definitions->size());
        for (const BrowserDefinition &definition : *definitions)
            browsers.append(definition.toBrowserInfo());
        return browsers;
    }
    debugLog(QStringLiteral("Using hardcoded browser list (%1 browsers)").arg(knownBrowsers().size()));
    return knownBrowsers();
}

void BrowserConfigManager::fetchRemoteBrowserList()
{
    // A base address without a scheme yields a relative URL, and then no request is made.
    const QUrl url(m_services.vendorBaseUrl.toString() + QStringLiteral("/browsers.json"), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return;

    // The response handler may run after the manager is gone, so it captures a weak pointer and a
    // copy of the path instead of this. The scheduler is held by reference and must outlive the
    // request.
    std::weak_ptr<BrowserConfigManager *> weak = m_self;
    const QString cachePath = m_cachePath;
    Scheduler &scheduler = m_services.scheduler;
    m_services.http.get(url, [weak, cachePath, &scheduler](const HttpResponse &response) {
        // A response counts only with a body and status 200. A 404 that carries no error text, for
        // example, is logged as "unknown error".
        if (weak.expired() || !response.body || !response.status || *response.status != 200) {
            debugLog(QStringLiteral("Failed to fetch remote browser list: ")
                     + (response.error.isEmpty() ? QStringLiteral("unknown error") : response.error));
            return;
        }
        const auto definitions = decodeBrowserDefinitionList(*response.body);
        if (!definitions || definitions->isEmpty()) {
            debugLog(QStringLiteral("Remote browser list was empty or invalid"));
            return;
        }
        // Our own copy: a link in its place is replaced, not written through.
        writeFileAtomically(cachePath, *response.body, 0644, FollowLinks::No, true);
        debugLog(QStringLiteral("Cached remote browser list (%1 browsers)").arg(definitions->size()));
        // The reload is queued on the scheduler instead of running inside the response handler.
        // The pointer is checked once more, because the manager may go away before the queued call
        // runs.
        scheduler.post([weak] {
            if (const auto self = weak.lock())
                (*self)->loadConfig();
        });
    });
}

void BrowserConfigManager::setEnabled(const QString &id, bool enabled)
{
    changeBrowser(id, [enabled](BrowserInfo &browser) { browser.isEnabled = enabled; });
}

void BrowserConfigManager::setCombineWindows(const QString &id, bool combine)
{
    changeBrowser(id, [combine](BrowserInfo &browser) { browser.combineAllWindows = combine; });
}

// One published change of the first entry with this id, then the file and
// every manifest; an unknown id changes nothing.
void BrowserConfigManager::changeBrowser(const QString &id, const std::function<void(BrowserInfo &)> &change)
{
    const auto it = std::find_if(m_browsers.cbegin(), m_browsers.cend(), [&](const BrowserInfo &b) { return b.id == id; });
    if (it == m_browsers.cend())
        return;
    // The change is made on a copy, so m_browsers keeps its old content until setBrowsers has
    // announced the change. That also keeps the iterator valid for working out the index.
    QList<BrowserInfo> browsers = m_browsers;
    change(browsers[it - m_browsers.cbegin()]);
    setBrowsers(std::move(browsers));
    saveConfig();
    updateManifests();
}

void BrowserConfigManager::saveConfig()
{
    save(m_configFile, m_configPath, encodeBrowserInfoList(m_browsers));
}

// A failed save leaves the file that was there whole (it is replaced in one
// step, or not at all); the log and the setup window say so.
void BrowserConfigManager::save(UnreadableSettings &file, const QString &path, const QByteArray &bytes)
{
    // This has to come before the write, which would replace the only copy of the unreadable file.
    if (const std::optional<QString> error = file.keepBeforeSave(path)) {
        setSettingsProblem(unsavedSettings(*error));
        return;
    }
    if (const std::optional<QString> error = saveSettingsFile(path, bytes)) {
        debugLog(QStringLiteral("Could not save settings file ") + path + QStringLiteral(": ") + *error
                 + QStringLiteral(" (the file there is unchanged)"));
        setSettingsProblem(unsavedSettings(*error));
        return;
    }
    // Both settings files share one problem text, and the latest save decides it: a success clears
    // whatever was reported before.
    setSettingsProblem({});
}

void BrowserConfigManager::setSettingsProblem(const QString &problem)
{
    // Repeated saves that fail for the same reason signal only once.
    if (problem == m_settingsProblem)
        return;
    m_settingsProblem = problem;
    emit settingsProblemChanged(problem);
}

void BrowserConfigManager::updateManifests()
{
    writeManifests(m_browsers, m_services.folders.config, m_services.executablePath());
}

void BrowserConfigManager::repairManifests()
{
    rewriteStaleManifests(m_browsers, m_services.folders.config, m_services.executablePath());
}

// Also serves to reload after another instance has changed the file. If the file is missing or
// unreadable, the shortcuts held in memory stay in force.
void BrowserConfigManager::loadShortcuts()
{
    const SmallFile file = readSettingsFile(m_shortcutsPath);
    QString why = file.error;
    const auto shortcuts = file.status == SmallFile::Status::Read ? decodeShortcuts(file.bytes, &why) : std::nullopt;
    m_shortcutsFile.note(m_shortcutsPath, file.status != SmallFile::Status::Missing && !shortcuts, why);
    if (shortcuts)
        setShortcuts(*shortcuts);
    // Applied even when nothing was read, so that after construction the globals match m_shortcuts
    // in every case.
    applyShortcutGlobals(m_shortcuts);
}

void BrowserConfigManager::saveShortcuts()
{
    save(m_shortcutsFile, m_shortcutsPath, encodeShortcuts(m_shortcuts));
    applyShortcutGlobals(m_shortcuts);
    // Posted after the write because instances that answer it with loadShortcuts read the file. If
    // the save failed, they find the earlier shortcuts there.
    m_services.notifications.post(QLatin1String(shortcutsChangedNotificationName));
}

// A sandboxed browser counts as present when its desktop entry exists in one of its sandbox's
// application folders: folder /a and entry b are looked up as /a/b.desktop. A browser found in two
// sandboxes is listed twice, once for each.
QList<BrowserConfigManager::SandboxedBrowser> BrowserConfigManager::sandboxedBrowsers() const
{
    QList<SandboxedBrowser> found;
    for (const BrowserInstall &install : browserInstalls()) {
        if (install.sandbox == Sandbox::None)
            continue;
        const auto browser = std::find_if(m_browsers.cbegin(), m_browsers.cend(), [&install](const BrowserInfo &b) {
            return b.id == QLatin1String(install.bundleId);
        });
        // Installs whose id is not in the current browser list are passed over.
        if (browser == m_browsers.cend())
            continue;
        const QStringList folders = m_services.sandboxFolders
            ? m_services.sandboxFolders(install.sandbox)
            : sandboxApplicationFolders(install.sandbox, m_services.folders.home);
        const QString entry = QLatin1Char('/') + QLatin1String(install.desktopEntry) + QStringLiteral(".desktop");
        if (std::any_of(folders.cbegin(), folders.cend(), [&entry](const QString &folder) { return QFileInfo::exists(folder + entry); }))
            found.append({browser->id, browser->name, install.sandbox});
    }
    return found;
}

// Keeps the order of m_browsers. Disabled browsers are not filtered out here.
QList<BrowserInfo> BrowserConfigManager::installedBrowsers() const
{
    QList<BrowserInfo> installed;
    for (const BrowserInfo &browser : m_browsers) {
        if (isInstalled(browser))
            installed.append(browser);
    }
    return installed;
}

} // namespace vexlo
