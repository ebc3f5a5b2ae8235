// SPDX-License-Identifier: MIT
#include "HyprlandReplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace vexlo::hypr {

namespace {

// Reads Hyprland's replies, JSON or plain text, into the structs that the keyboard hook works
// with. The JSON parsers share documentOf(), and return nothing when a reply is not JSON of the
// expected shape; a field missing inside a good reply takes its default instead. Bindings can be
// read in two ways: parseBinds() takes the JSON list, parseBindsText() the plain one, and
// keysMissing() tells when the JSON list leaves a key out. Nothing is kept between calls except
// compiled patterns.
std::optional<QJsonDocument> documentOf(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

// Only the address is required. Without one the window is refused, while any other missing field
// falls back to 0, an empty string or -1.
std::optional<Client> clientFrom(const QJsonObject &object)
{
    const std::optional<quint64> address = parseAddress(object.value(QLatin1String("address")).toString().toLatin1());
    if (!address)
        return std::nullopt;
    Client client;
    client.address = *address;
    client.pid = pid_t(object.value(QLatin1String("pid")).toInteger(0));
    client.windowClass = object.value(QLatin1String("class")).toString();
    client.title = object.value(QLatin1String("title")).toString();
    const QJsonArray at = object.value(QLatin1String("at")).toArray();
    const QJsonArray size = object.value(QLatin1String("size")).toArray();
    // Indexing past the end of a QJsonArray gives an undefined value, which reads as 0, so a
    // missing "at" or "size" makes zeros.
    client.frame = {at.at(0).toDouble(), at.at(1).toDouble(), size.at(0).toDouble(), size.at(1).toDouble()};
    client.focusHistory = object.value(QLatin1String("focusHistoryID")).toInt(-1);
    return client;
}

} // namespace

std::optional<std::vector<Client>> parseClients(const QByteArray &json)
{
    const std::optional<QJsonDocument> document = documentOf(json);
    if (!document || !document->isArray())
        return std::nullopt;
    std::vector<Client> clients;
    for (const QJsonValue &value : document->array()) {
        // An entry that is no object becomes an empty one here, has no address and is skipped; the
        // rest of the list still counts.
        if (std::optional<Client> client = clientFrom(value.toObject()))
            clients.push_back(std::move(*client));
    }
    // Windows never focused (-1) go last.
    std::stable_sort(clients.begin(), clients.end(), [](const Client &a, const Client &b) {
        // As unsigned, -1 is the largest value, so 2, -1, 0 sorts as 0, 2, -1. The stable sort
        // leaves never-focused windows in the order of the reply.
        return unsigned(a.focusHistory) < unsigned(b.focusHistory);
    });
    return clients;
}

// Callers have to tell two kinds of empty apart: an empty outer optional is an unreadable reply,
// an empty inner one means that no window has the focus.
std::optional<std::optional<Client>> parseActiveWindow(const QByteArray &json)
{
    const std::optional<QJsonDocument> document = documentOf(json);
    if (!document || !document->isObject())
        return std::nullopt;
    if (document->object().isEmpty())
        return std::optional<Client>();
    const std::optional<Client> client = clientFrom(document->object());
    // Returning the empty client as it is would fill the outer optional and so report "no focus"
    // for a reply that could not be read.
    if (!client)
        return std::nullopt;
    return client;
}

std::optional<quint64> parseAddress(QByteArrayView text)
{
    if (text.startsWith("0x"))
        text = text.sliced(2);
    // Sixteen hexadecimal digits are the 64 bits of the result; anything longer is refused.
    if (text.isEmpty() || text.size() > 16)
        return std::nullopt;
    bool ok = false;
    // "0x1f" and "1f" both give 31. Zero is refused, as it is the value of a Client without an
    // address.
    const quint64 address = text.toULongLong(&ok, 16);
    if (!ok || address == 0)
        return std::nullopt;
    return address;
}

std::optional<Version> parseVersion(const QByteArray &json)
{
    const std::optional<QJsonDocument> document = documentOf(json);
    if (!document || !document->isObject())
        return std::nullopt;
    // Anchored at the start only, so a suffix is ignored: "v0.56.0-b1" gives 0.56.0. Four digits
    // at most keep toInt() from overflowing, and a missing third number reads as 0.
    static const QRegularExpression number(QStringLiteral(R"(^v?(\d{1,4})\.(\d{1,4})(?:\.(\d{1,4}))?)"));
    // "version" is tried first; when it is missing or does not start with a number, "tag" is.
    for (const char *key : {"version", "tag"}) {
        const QRegularExpressionMatch match = number.match(document->object().value(QLatin1String(key)).toString());
        if (match.hasMatch())
            return Version{match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()};
    }
    return std::nullopt;
}

// A reply that is not JSON counts as "not Lua", so false does not prove that the status was read.
bool configuredInLua(const QByteArray &statusReply)
{
    const std::optional<QJsonDocument> document = documentOf(statusReply);
    return document && document->isObject()
        && document->object().value(QLatin1String("configProvider")).toString() == QLatin1String("lua");
}

// Every entry yields a binding, even one with no key at all, which is what keysMissing() looks
// for.
std::optional<std::vector<Bind>> parseBinds(const QByteArray &json)
{
    const std::optional<QJsonDocument> document = documentOf(json);
    if (!document || !document->isArray())
        return std::nullopt;
    std::vector<Bind> binds;
    for (const QJsonValue &value : document->array()) {
        const QJsonObject object = value.toObject();
        Bind bind;
        bind.modmask = quint32(object.value(QLatin1String("modmask")).toInteger(0));
        bind.submap = object.value(QLatin1String("submap")).toString();
        bind.key = object.value(QLatin1String("key")).toString();
        bind.keycode = object.value(QLatin1String("keycode")).toInt(0);
        bind.mouse = object.value(QLatin1String("mouse")).toBool();
        bind.catchAll = object.value(QLatin1String("catch_all")).toBool();
        bind.description = object.value(QLatin1String("description")).toString();
        bind.dispatcher = object.value(QLatin1String("dispatcher")).toString();
        bind.arg = object.value(QLatin1String("arg")).toString();
        binds.push_back(std::move(bind));
    }
    return binds;
}

// Has no failure result: text without any "bind" line gives an empty list, and names not listed
// below are passed over.
std::vector<Bind> parseBindsText(const QByteArray &text)
{
    // "bind[flags]" on a line of its own, then "\tname: value" lines, then
    // an empty line.
    std::vector<Bind> binds;
    // Points into the vector, which may move its elements as it grows, so it is taken anew after
    // each emplace_back().
    Bind *current = nullptr;
    for (const QByteArray &raw : text.split('\n')) {
        if (raw.startsWith("bind")) {
            binds.emplace_back();
            current = &binds.back();
            current->mouse = raw.mid(4).contains('m');
            continue;
        }
        if (!current || !raw.startsWith('\t'))
            continue;
        // The first ": " separates, so a value may contain another: "\targ: a: b" is "arg" with
        // "a: b". A line such as "\tsubmap:" has no ": " and gives an empty value.
        const qsizetype colon = raw.indexOf(": ");
        const QByteArray name = colon < 0 ? raw.mid(1, raw.indexOf(':') - 1) : raw.mid(1, colon - 1);
        const QString value = colon < 0 ? QString() : QString::fromUtf8(raw.mid(colon + 2));
        if (name == "modmask")
            current->modmask = value.toUInt();
        else if (name == "submap")
            current->submap = value;
        else if (name == "key")
            current->key = value;
        else if (name == "catchall")
            current->catchAll = value == QLatin1String("true");
        else if (name == "keycode")
            current->keycode = value.toInt();
        else if (name == "description")
            current->description = value;
        else if (name == "dispatcher")
            current->dispatcher = value;
        else if (name == "arg")
            current->arg = value;
    }
    static const QRegularExpression byCode(QStringLiteral(R"((?:^|\+)\s*code:([0-9]{1,3})\s*$)"));
    for (Bind &bind : binds) {
        const QRegularExpressionMatch match = byCode.match(bind.key);
        // Done once all lines are read, because "keycode" may follow "key". A key code that was
        // reported itself wins; otherwise "SUPER + code:15" becomes key code 15 and the key is
        // emptied, as it is no keysym name.
        if (bind.keycode == 0 && match.hasMatch()) {
            bind.keycode = match.captured(1).toInt();
            bind.key.clear();
        }
    }
    return binds;
}

// A catch-all binding has no key by nature and does not count as missing one.
bool keysMissing(const std::vector<Bind> &binds)
{
    return std::any_of(binds.begin(), binds.end(),
                       [](const Bind &bind) { return !bind.catchAll && bind.key.isEmpty() && bind.keycode == 0; });
}

} // namespace vexlo::hypr
