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
            if (bind.mouse || ourBinding(bind) || (bind.modmask & ~kIgnoredMask) != mask)
                continue;
            const bool sameCode = bind.keycode && bind.keycode == *code;
            const bool sameName = bind.submap.isEmpty() && !bind.key.isEmpty() && names.contains(bind.key.toLower());
            if (sameCode || sameName) {
                taken.push_back(combination);
                break;
            }
        }
    }
    return taken;
}

QStringList ourKeys(const std::vector<Bind> &binds)
{
    QStringList keys;
    for (const Bind &bind : binds) {
        const std::optional<KeyCombination> combination = ourBinding(bind);
        if (const std::optional<QString> key = combination ? bindingKey(*combination) : std::nullopt)
            keys << *key;
    }
    return keys;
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

namespace {

// Every rule of ours matches our windows by class and title. Qt names our
// windows "vexlo": the app_id on Wayland, and on XWayland the class Qt
// takes from the executable's name (capitalised where a build sets no
// application name). The titles tell the panels, which never take the
// focus, from the key window of a switch, which must.
const QString kOurTitles = QStringLiteral("^(Vexlo (switcher|toast|keys))$");
const QString kPanelTitles = QStringLiteral("^(Vexlo (switcher|toast))$");
const QString kOurClass = QStringLiteral("^([Vv]exlo)$");

// Each process names its rules after itself: the watchdog of one that is
// gone takes away its own, and those of a Vexlo still running stay.
QString ruleName(const char *kind, pid_t owner)
{
    return QStringLiteral("vexlo-%1-%2").arg(QLatin1String(kind)).arg(owner);
}

// Before 0.53 rules have no names: a rule is told by its class and title,
// which "unset" compares as text. The second alternative names the process
// and matches no window.
QString oldRulesClass(pid_t owner)
{
    return kOurClass + QStringLiteral("|^(vexlo-%1)$").arg(owner);
}

} // namespace

QStringList windowRules(const Flavour &flavour, pid_t owner)
{
    const QString windows = ruleName("windows", owner);
    const QString panels = ruleName("panels", owner);
    if (flavour.lua) {
        // A named rule sent again changes its namesake in place.
        const QString match = QStringLiteral("match = { class = %1, title = %2 }").arg(luaString(kOurClass));
        return {QStringLiteral("eval hl.window_rule({ name = %1, %2, float = true, border_size = 0, no_shadow = true, "
                               "rounding = 0, no_anim = true, no_blur = true })")
                    .arg(luaString(windows), match.arg(luaString(kOurTitles))),
                QStringLiteral("eval hl.window_rule({ name = %1, %2, no_focus = true, no_initial_focus = true, pin = true })")
                    .arg(luaString(panels), match.arg(luaString(kPanelTitles)))};
    }
    QStringList rules;
    if (flavour.oldRules()) {
        // One effect per rule, matches after it; sent again, a rule is
        // there twice.
        const QString rule = QStringLiteral("keyword windowrule %1, class:%2, title:%3");
        for (const char *effect : {"float", "noborder", "noshadow", "norounding", "noanim", "noblur"})
            rules << rule.arg(QLatin1String(effect), oldRulesClass(owner), kOurTitles);
        for (const char *effect : {"nofocus", "noinitialfocus", "pin"})
            rules << rule.arg(QLatin1String(effect), oldRulesClass(owner), kPanelTitles);
        return rules;
    }
    // From 0.53 a rule set by "keyword windowrule" has no name and cannot be
    // taken back; one set field by field as "windowrule[name]:field" has,
    // and sent again it is the same rule.
    const auto named = [&rules](const QString &name, const QString &titles, const QStringList &effects) {
        const QString field = QStringLiteral("keyword windowrule[%1]:%2 %3");
        rules << field.arg(name, QStringLiteral("match:class"), kOurClass)
              << field.arg(name, QStringLiteral("match:title"), titles);
        for (const QString &effect : effects)
            rules << field.arg(name, effect.section(QLatin1Char(' '), 0, 0), effect.section(QLatin1Char(' '), 1));
        rules << field.arg(name, QStringLiteral("enable"), QStringLiteral("1"));
    };
    named(windows, kOurTitles,
          {QStringLiteral("float on"), QStringLiteral("border_size 0"), QStringLiteral("no_shadow on"),
           QStringLiteral("rounding 0"), QStringLiteral("no_anim on"), QStringLiteral("no_blur on")});
    named(panels, kPanelTitles,
          {QStringLiteral("no_focus on"), QStringLiteral("no_initial_focus on"), QStringLiteral("pin on")});
    return rules;
}

QStringList removeWindowRules(const Flavour &flavour, pid_t owner)
{
    const QString windows = ruleName("windows", owner);
    const QString panels = ruleName("panels", owner);
    if (flavour.lua)
        return {QStringLiteral("eval hl.window_rule({ name = %1, enabled = false })").arg(luaString(windows)),
                QStringLiteral("eval hl.window_rule({ name = %1, enabled = false })").arg(luaString(panels))};
    if (flavour.oldRules())
        return {QStringLiteral("keyword windowrule unset, class:%1, title:%2").arg(oldRulesClass(owner), kOurTitles),
                QStringLiteral("keyword windowrule unset, class:%1, title:%2").arg(oldRulesClass(owner), kPanelTitles)};
    return {QStringLiteral("keyword windowrule[%1]:enable 0").arg(windows),
            QStringLiteral("keyword windowrule[%1]:enable 0").arg(panels)};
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
