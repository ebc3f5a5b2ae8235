// SPDX-License-Identifier: MIT
#include "VersionInfo.h"

#include "config/BrowserConfigManager.h"
#include "platform/system/SmallFiles.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>

namespace vexlo {

namespace {

// Longer than any version anyone numbers; a dialog line, not a page.
constexpr qsizetype maxVersionLength = 64;

// Reads the string members into `out`; the first missing or mistyped
// required one is the error.
struct StrictObject {
    // A reference, so the caller must keep the parsed object alive while this reader is in use.
    const QJsonObject &object;
    QString path;
    QString error;

    QString required(const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        // Once an error is set it is kept, so several faults report only the first: with "version"
        // missing and "downloadUrl" a number, the error names "app.version". Callers can therefore
        // read all members in a row and test error once at the end.
        if (!error.isEmpty())
            return {};
        if (value.isUndefined())
            error = QStringLiteral("missing key \"%1.%2\"").arg(path, QLatin1String(key));
        else if (!value.isString())
            error = QStringLiteral("\"%1.%2\" is not a string").arg(path, QLatin1String(key));
        // For a missing or mistyped value this gives an empty string, which has no meaning until
        // the caller has checked error.
        return value.toString();
    }
    std::optional<QString> optional(const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        // A null optional member says "none", as a missing one does.
        if (value.isUndefined() || value.isNull() || !error.isEmpty())
            return std::nullopt;
        // Optional does not mean "anything": a present value has its type.
        if (!value.isString()) {
            error = QStringLiteral("\"%1.%2\" is not a string").arg(path, QLatin1String(key));
            return std::nullopt;
        }
        return value.toString();
    }
};

// Fetches a nested object by key. On failure it sets error and returns nothing, so an empty result
// always comes with a reason.
std::optional<QJsonObject> member(const QJsonObject &object, const char *key, QString &error)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        error = QStringLiteral("missing key \"%1\"").arg(QLatin1String(key));
    else if (!value.isObject())
        error = QStringLiteral("\"%1\" is not an object").arg(QLatin1String(key));
    else
        return value.toObject();
    return std::nullopt;
}

std::optional<std::int64_t> parseInteger(QStringView piece)
{
    // An optional sign, then ASCII digits only; the number must fit.
    qsizetype digits = 0;
    // The emptiness test comes first because front() needs at least one character.
    if (!piece.isEmpty() && (piece.front() == u'+' || piece.front() == u'-'))
        digits = 1;
    // Catches both an empty piece and a lone sign.
    if (digits == piece.size())
        return std::nullopt;
    for (qsizetype i = digits; i < piece.size(); ++i)
        if (piece[i] < u'0' || piece[i] > u'9')
            return std::nullopt;
    // std::from_chars accepts a leading minus but not a plus, so only the plus is cut off: "+7" is
    // parsed as "7", "-7" as it stands.
    const QByteArray text = piece.mid(piece.front() == u'+' ? 1 : 0).toLatin1();
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.constData(), text.constData() + text.size(), value);
    // The characters are already checked, so what mainly fails here is a number too large for 64
    // bits.
    if (ec != std::errc() || ptr != text.constData() + text.size())
        return std::nullopt;
    return value;
}

// A version the vendor names: numbers joined by dots and nothing else. The
// text reaches the dialog and the notifications, so a suffix that would pass
// the comparison (it drops what is not a number) is not let through either.
bool isPlainVersion(const QString &version)
{
    if (version.isEmpty() || version.size() > maxVersionLength)
        return false;
    // True when the last character was a digit. A dot needs one before it and the text must end on
    // one, so "1.20.3" passes while ".1", "1..2" and "1." are rejected.
    bool digitBefore = false;
    for (const QChar c : version) {
        if (c >= u'0' && c <= u'9') {
            digitBefore = true;
        } else if (c == u'.' && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;
}

} // namespace

VersionInfoDecoding decodeVersionInfo(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // The offset points the log reader to the place in the body where parsing stopped.
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, parseError.errorString() + QStringLiteral(" at offset %1").arg(parseError.offset)};
    if (!document.isObject())
        return {std::nullopt, QStringLiteral("the document is not an object")};

    QString error;
    const QJsonObject root = document.object();
    const auto app = member(root, "app", error);
    if (!app)
        return {std::nullopt, error};
    const auto extension = member(root, "extension", error);
    if (!extension)
        return {std::nullopt, error};

    VersionInfo info;
    // The error is tested only after all of the object's members are read, and "app" is finished
    // before "extension" starts, so a fault in "app" is the one reported when both have one.
    StrictObject a{*app, QStringLiteral("app"), {}};
    info.app.version = a.required("version");
    info.app.downloadUrl = a.required("downloadUrl");
    info.app.releaseNotes = a.required("releaseNotes");
    if (!a.error.isEmpty())
        return {std::nullopt, a.error};
    StrictObject e{*extension, QStringLiteral("extension"), {}};
    info.extension.version = e.required("version");
    info.extension.chromeWebStoreUrl = e.optional("chromeWebStoreUrl");
    info.extension.releaseNotes = e.required("releaseNotes");
    if (!e.error.isEmpty())
        return {std::nullopt, e.error};
    // Checked last, when both versions are known to be strings. Nothing is returned in part: a bad
    // extension version also discards a good app version.
    if (!isPlainVersion(info.app.version))
        return {std::nullopt, QStringLiteral("\"app.version\" is not a version (numbers and dots)")};
    if (!isPlainVersion(info.extension.version))
        return {std::nullopt, QStringLiteral("\"extension.version\" is not a version (numbers and dots)")};
    return {info, {}};
}

std::vector<std::int64_t> versionNumbers(const QString &version)
{
    std::vector<std::int64_t> numbers;
    // Dropped pieces close the gap instead of leaving a 0: "1.2-beta.3" gives 1 and 3, so the 3
    // moves to the second position.
    for (const QStringView piece : QStringView(version).split(QLatin1Char('.'), Qt::SkipEmptyParts))
        if (const auto number = parseInteger(piece))
            numbers.push_back(*number);
    return numbers;
}

bool isNewerVersion(const QString &a, const QString &b)
{
    const auto left = versionNumbers(a);
    const auto right = versionNumbers(b);
    // The first differing position decides. 1.10 is newer than 1.9 because 10 > 9 as numbers; 1.2
    // and 1.2.0 never differ, so neither is newer than the other.
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::int64_t l = i < left.size() ? left[i] : 0;
        const std::int64_t r = i < right.size() ? right[i] : 0;
        if (l != r)
            return l > r;
    }
    return false;
}

NotifiedVersions loadNotifiedVersions(const QString &path)
{
    const SmallFile file = readSmallFile(path, kSettingsFileCap, FollowLinks::Yes);
    if (file.status != SmallFile::Status::Read)
        return {};
    // No parse error is asked for: text that is not JSON gives a null document, which the next
    // test turns into an empty record.
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes);
    if (!document.isObject())
        return {};
    const QJsonObject object = document.object();
    NotifiedVersions record;
    // Pairs each key with the address of its field in record, so one loop fills both.
    for (const auto &[key, field] : {std::pair{"app", &record.app}, std::pair{"ext", &record.ext}}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            continue;
        // One mistyped value discards the whole record, even a field already read:
        // {"app":"1.2","ext":5} loads as both absent. A null is not a string either and has the
        // same effect.
        if (!value.isString())
            return {};
        *field = value.toString();
    }
    return record;
}

bool saveNotifiedVersions(const QString &path, const NotifiedVersions &record)
{
    // An absent version is left out rather than written as null, since loading rejects a null.
    QJsonObject object;
    if (record.app)
        object.insert(QStringLiteral("app"), *record.app);
    if (record.ext)
        object.insert(QStringLiteral("ext"), *record.ext);
    // The writer returns a value when it fails, hence the negation.
    return !writeFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Compact), 0644, FollowLinks::Yes, true)
                .has_value();
}

} // namespace vexlo
