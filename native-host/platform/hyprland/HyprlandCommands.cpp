// SPDX-License-Identifier: MIT
#include "HyprlandCommands.h"

#include "platform/KeyCodes.h"
#include "platform/wayland/KeysymNames.h"

#include <QRegularExpression>

namespace vexlo::hypr {

namespace {

const QString kEventPrefix = QStringLiteral("vexlo ");

// Hyprland's modifier bits and names for our flags, in the order we write them.
struct Modifier {
    std::uint64_t flag;
    quint32 mask;
    const char *name;
    const char *shown;
};
constexpr Modifier kModifiers[] = {{controlFlag, 1u << 2, "CTRL", "Ctrl"},
                                   {shiftFlag, 1u << 0, "SHIFT", "Shift"},
                                   {optionFlag, 1u << 3, "ALT", "Alt"},
                                   {commandFlag, 1u << 6, "SUPER", "Super"}};
// Caps Lock and NumLock (Mod2) say nothing about a shortcut.
constexpr quint32 kIgnoredMask = (1u << 1) | (1u << 4);

quint32 maskOf(std::uint64_t flags)
{
    quint32 mask = 0;
    for (const Modifier &modifier : kModifiers) {
        if (flags & modifier.flag)
            mask |= modifier.mask;
    }
    return mask;
}

QStringList modifierNames(const QString &bindingKey)
{
    return bindingKey.section(QLatin1Char(','), 0, 0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A string in Lua's double quotes; our texts hold nothing that needs escaping.
QString luaString(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// "CTRL + SHIFT + code:23": the same key the way hl.bind takes it.
QString luaKeys(const QString &bindingKey)
{
    QStringList parts = modifierNames(bindingKey);
    parts << bindingKey.section(QLatin1Char(','), 1);
    return parts.join(QLatin1String(" + "));
}

QString address(quint64 value)
{
    return QStringLiteral("address:0x") + QString::number(value, 16);
}

} // namespace

Probe probe(const Sockets &sockets, std::chrono::milliseconds timeout)
{
    QString error;
    const std::optional<QByteArray> reply = request(sockets.requests, "j/version", timeout, &error);
    if (!reply)
        return {std::nullopt, QStringLiteral("Hyprland's IPC does not answer (") + error + QLatin1Char(')')};
    const std::optional<Version> version = parseVersion(*reply);
    if (!version)
        return {std::nullopt, QStringLiteral("Hyprland did not say which release it is")};
    if (*version < oldestSupported)
        return {std::nullopt, QStringLiteral("Hyprland %1 is older than the releases Vexlo supports (%2 and later)")
                                  .arg(version->text(), oldestSupported.text())};
    Flavour flavour{*version, false};
    if (!(*version < Version{0, 55, 0})) {
        const std::optional<QByteArray> status = request(sockets.requests, "j/status", timeout, &error);
        if (!status)
            return {std::nullopt, QStringLiteral("Hyprland's IPC does not answer (") + error + QLatin1Char(')')};
        flavour.lua = configuredInLua(*status);
    }
    return {flavour, {}};
}

std::optional<QString> bindingKey(const KeyCombination &combination)
{
    const std::optional<std::uint8_t> code = xKeycodeFromVirtualKey(combination.keyCode);
    if (!code)
        return std::nullopt;
    QStringList names;
    for (const Modifier &modifier : kModifiers) {
        if (combination.modifiers & modifier.flag)
            names << QLatin1String(modifier.name);
    }
    return names.join(QLatin1Char(' ')) + QStringLiteral(",code:") + QString::number(*code);
}

bool isBindingKey(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral(R"(^((CTRL|SHIFT|ALT|SUPER)( |(?=,))){0,4},code:[0-9]{1,3}$)"));
    return shape.match(text).hasMatch();
}

std::optional<QString> bindRequest(const Flavour &flavour, const KeyCombination &combination)
{
    const std::optional<QString> key = bindingKey(combination);
    if (!key)
        return std::nullopt;
    const QString text = kEventPrefix + QString::number(combination.keyCode) + QLatin1Char(' ')
        + QString::number(combination.modifiers);
    // Repeating, as a held key repeats on X: Control+Tab held keeps moving on.
    if (flavour.lua)
        return QStringLiteral("eval hl.bind(%1, hl.dsp.event(%2), { repeating = true, description = %2 })")
            .arg(luaString(luaKeys(*key)), luaString(text));
    return QStringLiteral("keyword bindde %1,%2,event,%2").arg(*key, text);
}

std::optional<QString> unbindRequest(const Flavour &flavour, const QString &key)
{
    if (!isBindingKey(key))
        return std::nullopt;
    if (flavour.lua)
        return QStringLiteral("eval hl.unbind(%1)").arg(luaString(luaKeys(key)));
    return QStringLiteral("keyword unbind ") + key;
}

std::optional<KeyCombination> combinationFromText(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral(R"(^vexlo ([0-9]{1,6}) ([0-9]{1,10})$)"));
    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return KeyCombination{match.captured(1).toLongLong(), match.captured(2).toULongLong()};
}

std::optional<KeyCombination> ourBinding(const Bind &bind)
{
    if (std::optional<KeyCombination> combination = combinationFromText(bind.description))
        return combination;
    if (bind.dispatcher == QLatin1String("event"))
        return combinationFromText(bind.arg);
    return std::nullopt;
}

bool onKeys(const Bind &bind, const QString &key)
{
    if (!isBindingKey(key) || bind.keycode != key.section(QStringLiteral(",code:"), 1).toInt())
        return false;
    quint32 mask = 0;
    for (const QString &name : modifierNames(key)) {
        for (const Modifier &modifier : kModifiers) {
            if (name == QLatin1String(modifier.name))
                mask |= modifier.mask;
        }
    }
    return bind.modmask == mask;
}

std::vector<KeyCombination> usersBindings(const std::vector<Bind> &binds, const std::vector<KeyCombination> &wanted)
{
    std::vector<KeyCombination> taken;
    for (const KeyCombination &combination : wanted) {
        const std::optional<std::uint8_t> code = xKeycodeFromVirtualKey(combination.keyCode);
        if (!code)
            continue;
        const quint32 mask = maskOf(combination.modifiers);
        const QStringList names = usKeysymNames(*code);
        for (const Bind &bind : binds) {
            if (bind.mouse || !bind.submap.isEmpty() || ourBinding(bind) || (bind.modmask & ~kIgnoredMask) != mask)
                continue;
            if ((bind.keycode && bind.keycode == *code) || (!bind.key.isEmpty() && names.contains(bind.key.toLower()))) {
                taken.push_back(combination);
                break;
            }
        }
    }
    return taken;
}

QString describe(const KeyCombination &combination)
{
    QStringList parts;
    for (const Modifier &modifier : kModifiers) {
        if (combination.modifiers & modifier.flag)
            parts << QLatin1String(modifier.shown);
    }
    QString key = QStringLiteral("key %1").arg(combination.keyCode);
    if (const std::optional<std::uint8_t> code = xKeycodeFromVirtualKey(combination.keyCode)) {
        const QStringList names = usKeysymNames(*code);
        if (!names.isEmpty())
            key = names.first().size() == 1 ? names.first().toUpper() : names.first().left(1).toUpper() + names.first().mid(1);
    }
    parts << key;
    return parts.join(QLatin1Char('+'));
}

QStringList windowRules(const Flavour &flavour)
{
    // Qt names every window of ours "vexlo" (the app_id); the titles tell
    // them apart. Where Qt could only run on XWayland the title stands
    // alone. The switcher and the toast never take the focus; the key window
    // of a switch must.
    const QString ours = QStringLiteral("^(Vexlo (switcher|toast|keys))$");
    const QString panels = QStringLiteral("^(Vexlo (switcher|toast))$");
    QStringList rules;
    if (flavour.lua) {
        const QString all = QStringLiteral("eval hl.window_rule({ name = %1, match = { %2, title = %3 }, float = true, "
                                           "border_size = 0, no_shadow = true, rounding = 0, no_anim = true, no_blur = true })");
        const QString quiet = QStringLiteral("eval hl.window_rule({ name = %1, match = { %2, title = %3 }, "
                                             "no_focus = true, no_initial_focus = true, pin = true })");
        // Named rules replace their namesakes: sending them again adds nothing.
        for (const auto &[suffix, match] : {std::pair{QStringLiteral("wayland"), QStringLiteral("class = \"^(vexlo)$\"")},
                                            std::pair{QStringLiteral("x"), QStringLiteral("xwayland = true")}}) {
            rules << all.arg(luaString(QStringLiteral("vexlo-windows-") + suffix), match, luaString(ours))
                  << quiet.arg(luaString(QStringLiteral("vexlo-panels-") + suffix), match, luaString(panels));
        }
        return rules;
    }
    if (flavour.oldRules()) {
        // One effect per rule, matches after it.
        for (const QString &match : {QStringLiteral("class:^(vexlo)$"), QStringLiteral("xwayland:1")}) {
            for (const char *effect : {"float", "noborder", "noshadow", "norounding", "noanim", "noblur"})
                rules << QStringLiteral("keyword windowrule %1, %2, title:%3").arg(QLatin1String(effect), match, ours);
            for (const char *effect : {"nofocus", "noinitialfocus", "pin"})
                rules << QStringLiteral("keyword windowrule %1, %2, title:%3").arg(QLatin1String(effect), match, panels);
        }
        return rules;
    }
    for (const QString &match : {QStringLiteral("match:class ^(vexlo)$"), QStringLiteral("match:xwayland true")}) {
        rules << QStringLiteral("keyword windowrule %1, match:title %2, float on, border_size 0, no_shadow on, "
                                "rounding 0, no_anim on, no_blur on")
                     .arg(match, ours)
              << QStringLiteral("keyword windowrule %1, match:title %2, no_focus on, no_initial_focus on, pin on")
                     .arg(match, panels);
    }
    return rules;
}

QStringList placeWindow(const Flavour &flavour, quint64 window, const QRect &geometry)
{
    if (flavour.lua) {
        const QString target = luaString(address(window));
        return {QStringLiteral("dispatch hl.dsp.window.move({ x = %1, y = %2, window = %3 })")
                    .arg(geometry.x())
                    .arg(geometry.y())
                    .arg(target),
                QStringLiteral("dispatch hl.dsp.window.resize({ x = %1, y = %2, window = %3 })")
                    .arg(geometry.width())
                    .arg(geometry.height())
                    .arg(target)};
    }
    return {QStringLiteral("dispatch movewindowpixel exact %1 %2,%3").arg(geometry.x()).arg(geometry.y()).arg(address(window)),
            QStringLiteral("dispatch resizewindowpixel exact %1 %2,%3")
                .arg(geometry.width())
                .arg(geometry.height())
                .arg(address(window))};
}

} // namespace vexlo::hypr
