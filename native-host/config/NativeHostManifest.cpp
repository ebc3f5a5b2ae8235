// SPDX-License-Identifier: MIT
#include "NativeHostManifest.h"

#include "core/DebugLog.h"
#include "core/Globals.h"
#include "platform/system/SmallFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace vexlo {

// Builds the JSON manifests that tell browsers how to start the native messaging program, and
// keeps them current. Both entry points, writeManifests and rewriteStaleManifests, check a
// browser's relative folder before joining it to the config folder, settle on one program path for
// the whole run and pass each browser to writeManifest. The first goes through the complete list
// and also deletes the files of disabled browsers. The second reads what is on disk first and
// replaces only files that lead to no startable program.
QString manifestFolder(const QString &configFolder, const BrowserInfo &browser)
{
    return configFolder + QLatin1Char('/') + browser.nativeMessagingPath;
}

QString manifestPath(const QString &configFolder, const BrowserInfo &browser)
{
    return manifestFolder(configFolder, browser) + QLatin1Char('/') + QLatin1String(nativeHostManifestFileName);
}

QJsonObject manifestObject(const BrowserInfo &browser, const QString &executablePath)
{
    // The published extension first, then the bundled copy, then the
    // browser's manually loaded one; each origin once.
    QStringList ids;
    for (const QString &id : {QString::fromLatin1(CWS_EXTENSION_ID), QString::fromLatin1(BUNDLED_EXTENSION_ID),
                              browser.extensionId.value_or(QString())}) {
        // An unset extensionId arrives as an empty string through value_or and adds no origin. An
        // id equal to an earlier one is dropped, so the first position wins.
        if (!id.isEmpty() && !ids.contains(id))
            ids.append(id);
    }
    QJsonArray origins;
    for (const QString &id : ids)
        origins.append(QStringLiteral("chrome-extension://") + id + QLatin1Char('/'));
    return QJsonObject{
        {QStringLiteral("name"), QLatin1String(nativeHostName)},
        {QStringLiteral("description"), QLatin1String(nativeHostDescription)},
        {QStringLiteral("path"), executablePath},
        {QStringLiteral("type"), QStringLiteral("stdio")},
        {QStringLiteral("allowed_origins"), origins},
    };
}

namespace {

QString manifestProgramPath(const std::optional<QString> &executablePath)
{
    // Only an absent optional selects the fallback; a path that is present is returned as it is,
    // without a look at the disk.
    if (executablePath) {
        debugLog(QStringLiteral("Using actual binary path for manifest: ") + *executablePath);
        return *executablePath;
    }
    debugLog(QStringLiteral("Using fallback binary path for manifest: ") + QLatin1String(fallbackExecutablePath));
    return QLatin1String(fallbackExecutablePath);
}

// Every source is checked when it is read; this keeps a path from leaving
// the config folder whatever list reaches us.
bool hasSafeFolder(const BrowserInfo &browser)
{
    if (isContainedRelativePath(browser.nativeMessagingPath))
        return true;
    debugLog(QStringLiteral("Skipped manifest for ") + browser.name + QStringLiteral(": unsafe path ")
             + browser.nativeMessagingPath);
    return false;
}

void writeManifest(const BrowserInfo &browser, const QString &configFolder, const QString &programPath)
{
    const QString file = manifestPath(configFolder, browser);
    // Creates missing parent folders too and succeeds when the folder already exists, so no test
    // comes first. It has to precede the write, which puts its file in that folder.
    QDir().mkpath(manifestFolder(configFolder, browser));
    const QByteArray bytes = QJsonDocument(manifestObject(browser, programPath)).toJson(QJsonDocument::Indented);
    // Through a temporary file: the browser may read the manifest at any
    // moment and must never see half of it. The file is ours: a link in
    // its place is replaced, never written through.
    if (const std::optional<QString> error = writeFileAtomically(file, bytes, 0644, FollowLinks::No, true)) {
        debugLog(QStringLiteral("Could not write the manifest for ") + browser.name + QStringLiteral(" at ") + file
                 + QStringLiteral(": ") + *error);
        return;
    }
    debugLog(QStringLiteral("Created manifest for ") + browser.name + QStringLiteral(" at ") + file);
}

} // namespace

void writeManifests(const QList<BrowserInfo> &browsers, const QString &configFolder,
                    const std::optional<QString> &executablePath)
{
    const QString path = manifestProgramPath(executablePath);
    for (const BrowserInfo &browser : browsers) {
        // Comes before the isEnabled test so that it guards the removal as well as the write: both
        // build their path from the same relative folder.
        if (!hasSafeFolder(browser))
            continue;
        if (!browser.isEnabled) {
            // Removing a file that does not exist merely returns false, so a disabled browser that
            // never had a manifest needs no case of its own. The folder stays.
            QFile::remove(manifestPath(configFolder, browser));
            continue;
        }
        writeManifest(browser, configFolder, path);
    }
}

bool manifestNamesProgram(const QByteArray &manifest)
{
    // Bytes that are not JSON, a root that is no object, and a "path" that is absent or no string
    // all end as an empty string here. The absolute path test below then turns each of them into
    // false.
    const QString program = QJsonDocument::fromJson(manifest).object().value(QStringLiteral("path")).toString();
    // QFileInfo would resolve a relative path against this process's working directory, which says
    // nothing about where the browser would look.
    if (!QDir::isAbsolutePath(program))
        return false;
    const QFileInfo info(program);
    // Both tests are needed, because folders usually carry the execute bit too. Links are
    // followed: one to an executable file passes, a dangling one does not.
    return info.isFile() && info.isExecutable();
}

QStringList rewriteStaleManifests(const QList<BrowserInfo> &browsers, const QString &configFolder,
                                  const std::optional<QString> &executablePath)
{
    QList<BrowserInfo> stale;
    for (const BrowserInfo &browser : browsers) {
        if (!browser.isEnabled || !isContainedRelativePath(browser.nativeMessagingPath))
            continue;
        // Followed like the browser follows it; what it cannot read it
        // cannot start either.
        const SmallFile file = readSmallFile(manifestPath(configFolder, browser), kSettingsFileCap, FollowLinks::Yes);
        // A missing file is left alone, so this pass never adds a manifest where there was none.
        // Anything else that was not read, or names nothing startable, falls through as stale: a
        // file naming a deleted /old/build/vexlo is read well, but isFile() is false.
        if (file.status == SmallFile::Status::Missing
            || (file.status == SmallFile::Status::Read && manifestNamesProgram(file.bytes)))
            continue;
        // Wanted only for the log line: the path that failed, else the read error, else "no path".
        QString named = QJsonDocument::fromJson(file.bytes).object().value(QStringLiteral("path")).toString();
        if (named.isEmpty())
            named = file.error.isEmpty() ? QStringLiteral("no path") : file.error;
        debugLog(QStringLiteral("The manifest for ") + browser.name + QStringLiteral(" names no program (") + named
                 + QStringLiteral("): rewriting it"));
        stale.append(browser);
    }
    QStringList rewritten;
    if (stale.isEmpty())
        return rewritten;
    // Chosen after the early return, so a run that finds nothing stale does not log a program
    // path.
    const QString path = manifestProgramPath(executablePath);
    for (const BrowserInfo &browser : std::as_const(stale)) {
        writeManifest(browser, configFolder, path);
        rewritten.append(browser.name);
    }
    return rewritten;
}

} // namespace vexlo
