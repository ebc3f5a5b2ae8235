// SPDX-License-Identifier: MIT
#include "NativeHostManifest.h"

#include "core/DebugLog.h"
#include "core/Globals.h"
#include "platform/SmallFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace vexlo {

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

void writeManifests(const QList<BrowserInfo> &browsers, const QString &configFolder,
                    const std::optional<QString> &executablePath)
{
    QString path;
    if (executablePath) {
        path = *executablePath;
        debugLog(QStringLiteral("Using actual binary path for manifest: ") + path);
    } else {
        path = QLatin1String(fallbackExecutablePath);
        debugLog(QStringLiteral("Using fallback binary path for manifest: ") + path);
    }

    for (const BrowserInfo &browser : browsers) {
        // Every source is checked when it is read; this keeps a path from
        // leaving the config folder whatever list reaches us.
        if (!isContainedRelativePath(browser.nativeMessagingPath)) {
            debugLog(QStringLiteral("Skipped manifest for ") + browser.name + QStringLiteral(": unsafe path ")
                     + browser.nativeMessagingPath);
            continue;
        }
        const QString file = manifestPath(configFolder, browser);
        if (!browser.isEnabled) {
            QFile::remove(file);
            continue;
        }
        QDir().mkpath(manifestFolder(configFolder, browser));
        const QByteArray bytes = QJsonDocument(manifestObject(browser, path)).toJson(QJsonDocument::Indented);
        // Through a temporary file: the browser may read the manifest at any
        // moment and must never see half of it. The file is ours: a link in
        // its place is replaced, never written through.
        writeFileAtomically(file, bytes, 0644, FollowLinks::No, true);
        debugLog(QStringLiteral("Created manifest for ") + browser.name + QStringLiteral(" at ") + file);
    }
}

} // namespace vexlo
