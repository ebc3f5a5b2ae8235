// SPDX-License-Identifier: MIT
#include "BrowserInfo.h"

#include "platform/system/BrowserIdentity.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace vexlo {

namespace {

// Holds the built-in browser catalogue, turns JSON browser lists into checked records, writes
// settings records back as JSON, and finds a browser's desktop entry on disk. Both list decoders
// parse the bytes with one helper and then check element after element; the first bad one ends the
// work with no result, so a caller never receives a partial list. They share the checks on names
// and paths, but a settings record may omit some fields while a vendor definition needs all four
// strings. The only state kept between calls is the constant catalogue.
BrowserInfo catalogueEntry(const char *id, const char *name, const char *appName, const char *path)
{
    // The initializer follows the member order of BrowserInfo, where the path is third and appName
    // last, unlike the parameters here. Reordering the struct's string members would still compile
    // and silently swap values.
    return BrowserInfo{QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(path), std::nullopt, false, false,
                       QString::fromUtf8(appName)};
}

std::optional<QJsonArray> parseArray(const QByteArray &json, QString *why)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        if (why)
            *why = error.errorString() + QStringLiteral(" at offset %1").arg(error.offset);
        return std::nullopt;
    }
    // Valid JSON may still be an object at the top level, which parses without error, so the shape
    // needs its own test.
    if (!document.isArray()) {
        if (why)
            *why = QStringLiteral("not a JSON array");
        return std::nullopt;
    }
    return document.array();
}

std::optional<QString> requiredString(const QJsonObject &object, const QString &key)
{
    // A missing key yields an undefined value, which is not a string, so absent, null and wrongly
    // typed fields all end as nullopt.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Missing and null read as absent; any other type spoils the document.
template<typename T>
bool optionalValue(const QJsonObject &object, const QString &key, std::optional<T> &out)
{
    const QJsonValue value = object.value(key);
    // Success with an empty `out` means absent, while a false return means the wrong type. Callers
    // need both answers: they fill in a default for the first and reject the element for the
    // second.
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    // Any T other than bool takes the string branch, so a further type needs a branch of its own.
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.isBool())
            return false;
        out = value.toBool();
    } else {
        if (!value.isString())
            return false;
        out = value.toString();
    }
    return true;
}

// A display name is one short line of visible characters.
bool isDisplayName(const QString &name)
{
    if (name.isEmpty() || name.size() > maxBrowserNameLength)
        return false;
    // The test runs on UTF-16 units. Line breaks and other control characters fail, and so does a
    // character stored as a surrogate pair, such as an emoji.
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.isPrint(); });
}

std::optional<BrowserInfo> decodeBrowserInfo(const QJsonValue &element)
{
    if (!element.isObject())
        return std::nullopt;
    const QJsonObject object = element.toObject();
    const auto id = requiredString(object, QStringLiteral("id"));
    const auto name = requiredString(object, QStringLiteral("name"));
    const auto path = requiredString(object, QStringLiteral("nativeMessagingPath"));
    const QJsonValue enabled = object.value(QStringLiteral("isEnabled"));
    // isEnabled has no default: a record without it yields an undefined value, fails isBool() and
    // is refused.
    if (!id || !name || !path || !enabled.isBool() || !isContainedRelativePath(*path) || !isDisplayName(*name))
        return std::nullopt;
    std::optional<QString> extensionId, appName;
    std::optional<bool> combine;
    if (!optionalValue(object, QStringLiteral("extensionId"), extensionId)
        || !optionalValue(object, QStringLiteral("combineAllWindows"), combine)
        || !optionalValue(object, QStringLiteral("appName"), appName))
        return std::nullopt;
    // The name stands in for a missing appName; one that is no entry id just
    // finds no entry.
    if (appName && !isDesktopEntryId(*appName))
        return std::nullopt;
    return BrowserInfo{*id, *name, *path, extensionId, enabled.toBool(), combine.value_or(false), appName.value_or(*name)};
}

} // namespace

const QList<BrowserInfo> &knownBrowsers()
{
    // Built once, on the first call; C++ makes that initialization thread-safe, and the returned
    // reference stays valid until the program's static objects are destroyed.
    static const QList<BrowserInfo> browsers{
        catalogueEntry("com.google.Chrome", "Google Chrome", "google-chrome", "google-chrome/NativeMessagingHosts"),
        catalogueEntry("com.google.Chrome.dev", "Google Chrome Dev", "google-chrome-unstable",
                       "google-chrome-unstable/NativeMessagingHosts"),
        catalogueEntry("com.google.Chrome.canary", "Google Chrome Canary", "google-chrome-canary",
                       "google-chrome-canary/NativeMessagingHosts"),
        catalogueEntry("com.brave.Browser", "Brave", "brave-browser", "BraveSoftware/Brave-Browser/NativeMessagingHosts"),
        catalogueEntry("com.microsoft.edgemac", "Microsoft Edge", "microsoft-edge", "microsoft-edge/NativeMessagingHosts"),
        catalogueEntry("company.thebrowser.Browser", "Arc", "arc", "arc/NativeMessagingHosts"),
        catalogueEntry("com.vivaldi.Vivaldi", "Vivaldi", "vivaldi-stable", "vivaldi/NativeMessagingHosts"),
        catalogueEntry("com.operasoftware.Opera", "Opera", "opera", "opera/NativeMessagingHosts"),
        catalogueEntry("com.operasoftware.OperaGX", "Opera GX", "opera-gx", "opera-gx/NativeMessagingHosts"),
        catalogueEntry("org.chromium.Chromium", "Chromium", "chromium", "chromium/NativeMessagingHosts"),
        catalogueEntry("net.imput.helium", "Helium", "helium", "net.imput.helium/NativeMessagingHosts"),
        catalogueEntry("ai.perplexity.comet", "Comet", "comet", "comet/NativeMessagingHosts"),
        catalogueEntry("com.openai.atlas", "ChatGPT Atlas", "chatgpt-atlas", "com.openai.atlas/NativeMessagingHosts"),
        catalogueEntry("org.chromium.Thorium", "Thorium", "thorium-browser", "thorium/NativeMessagingHosts"),
        // Linux has Chrome's Beta channel as a package of its own, with its own
        // profile folder.
        catalogueEntry("com.google.Chrome.beta", "Google Chrome Beta", "google-chrome-beta",
                       "google-chrome-beta/NativeMessagingHosts"),
    };
    return browsers;
}

std::optional<QString> BrowserInfo::appPath(const QStringList &applicationFolders) const
{
    // The name becomes part of a file path below, so it is checked first. A bad appName ends the
    // search even if the identity table knows other entries for the id.
    if (!isDesktopEntryId(appName))
        return std::nullopt;
    // The distributions name some browsers' entries their own way (Fedora's
    // and openSUSE's Chromium is chromium-browser): those come after appName.
    QStringList names{appName};
    for (const QString &entry : desktopEntriesOf(id)) {
        if (!names.contains(entry))
            names << entry;
    }
    // Names are the outer loop, so appName in the last folder wins over an alternative name in the
    // first.
    for (const QString &name : std::as_const(names)) {
        for (const QString &folder : applicationFolders) {
            const QString candidate = folder + QLatin1Char('/') + name + QStringLiteral(".desktop");
            // exists() follows links and is false for a dangling one; the isSymLink() test makes
            // such an entry count as well.
            if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink())
                return candidate;
        }
    }
    return std::nullopt;
}

QJsonObject BrowserInfo::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("nativeMessagingPath"), nativeMessagingPath},
        {QStringLiteral("isEnabled"), isEnabled},
        {QStringLiteral("combineAllWindows"), combineAllWindows},
        {QStringLiteral("appName"), appName},
    };
    // The key is left out when no id is set, and the decoder reads a missing key as unset.
    if (extensionId)
        object.insert(QStringLiteral("extensionId"), *extensionId);
    return object;
}

bool isDesktopEntryId(const QString &appName)
{
    // isLetterOrNumber() also accepts non-ASCII letters, but the scan below refuses them. Together
    // they demand an ASCII letter or digit in front, so ".." and ".hidden" fail here.
    if (appName.isEmpty() || appName.size() > maxDesktopEntryIdLength || !appName.front().isLetterOrNumber())
        return false;
    return std::all_of(appName.cbegin(), appName.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_'
               || c == u'-' || c == u'+';
    });
}

bool isContainedRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList components = path.split(QLatin1Char('/'));
    // Whole components are compared, so "a/../b" is refused while "a..b/c" passes.
    return !components.contains(QStringLiteral(".")) && !components.contains(QStringLiteral(".."));
}

std::optional<QList<BrowserInfo>> decodeBrowserInfoList(const QByteArray &json, QString *why)
{
    const auto array = parseArray(json, why);
    if (!array)
        return std::nullopt;
    QList<BrowserInfo> browsers;
    browsers.reserve(array->size());
    for (const QJsonValue &element : *array) {
        auto browser = decodeBrowserInfo(element);
        if (!browser) {
            if (why)
                *why = QStringLiteral("entry %1 is not a valid browser setting").arg(browsers.size() + 1);
            return std::nullopt;
        }
        browsers.append(std::move(*browser));
    }
    return browsers;
}

std::optional<QList<BrowserDefinition>> decodeBrowserDefinitionList(const QByteArray &json)
{
    const auto array = parseArray(json, nullptr);
    // A list of exactly maxListedBrowsers entries, 256, still passes and 257 is refused whole, not
    // cut. An empty array gives an empty list, which differs from nullopt.
    if (!array || array->size() > maxListedBrowsers)
        return std::nullopt;
    QList<BrowserDefinition> definitions;
    definitions.reserve(array->size());
    for (const QJsonValue &element : *array) {
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject object = element.toObject();
        const auto id = requiredString(object, QStringLiteral("id"));
        const auto name = requiredString(object, QStringLiteral("name"));
        const auto appName = requiredString(object, QStringLiteral("appName"));
        const auto path = requiredString(object, QStringLiteral("nativeMessagingPath"));
        if (!id || !name || !appName || !path || !isContainedRelativePath(*path) || !isDisplayName(*name)
            || !isDesktopEntryId(*appName))
            return std::nullopt;
        definitions.append(BrowserDefinition{*id, *name, *appName, *path});
    }
    return definitions;
}

QByteArray encodeBrowserInfoList(const QList<BrowserInfo> &browsers)
{
    QJsonArray array;
    for (const BrowserInfo &browser : browsers)
        array.append(browser.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace vexlo
