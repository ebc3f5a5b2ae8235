// SPDX-License-Identifier: MIT
#include "SwayBindings.h"

#include "platform/KeyCodes.h"
#include "platform/wayland/KeysymNames.h"

#include <QHash>
#include <QRegularExpression>

namespace vexlo::sway {

namespace {

const QString kCommandPrefix = QStringLiteral("nop vexlo ");

// sway's modifier names for our flag bits, in the order we write them.
struct ModifierName {
    std::uint64_t flag;
    const char *name;
};
constexpr ModifierName kModifiers[] = {
    {controlFlag, "Control"}, {optionFlag, "Mod1"}, {shiftFlag, "Shift"}, {commandFlag, "Mod4"}};

// Every spelling sway accepts for a modifier, lower case.
std::optional<std::uint64_t> flagOfModifierName(const QString &name)
{
    static const QHash<QString, std::uint64_t> names{
        {QStringLiteral("shift"), shiftFlag},  {QStringLiteral("control"), controlFlag},
        {QStringLiteral("ctrl"), controlFlag}, {QStringLiteral("mod1"), optionFlag},
        {QStringLiteral("alt"), optionFlag},   {QStringLiteral("mod4"), commandFlag},
        {QStringLiteral("super"), commandFlag}, {QStringLiteral("logo"), commandFlag},
        {QStringLiteral("lock"), 0},           {QStringLiteral("mod2"), 0},
        {QStringLiteral("mod3"), 0},           {QStringLiteral("mod5"), 0},
    };
    const auto found = names.find(name.toLower());
    if (found == names.end())
        return std::nullopt;
    return *found;
}

struct ConfiguredKey {
    std::uint64_t modifiers = 0;
    bool byCode = false;
    QString key; // a key code in decimal, or a keysym name in lower case
};

std::optional<ConfiguredKey> parseConfiguredKey(const QString &text, bool byCode)
{
    const QStringList parts = text.split(QLatin1Char('+'));
    if (parts.isEmpty() || parts.last().isEmpty())
        return std::nullopt;
    ConfiguredKey key;
    key.byCode = byCode;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const std::optional<std::uint64_t> flag = flagOfModifierName(parts.at(i));
        if (!flag)
            return std::nullopt;
        key.modifiers |= *flag;
    }
    key.key = parts.last().toLower();
    return key;
}

bool sameKey(const ConfiguredKey &configured, const KeyCombination &combination)
{
    if (configured.modifiers != combination.modifiers)
        return false;
    const std::optional<std::uint8_t> code = xKeycodeFromVirtualKey(combination.keyCode);
    if (!code)
        return false;
    if (configured.byCode)
        return configured.key == QString::number(*code);
    return usKeysymNames(*code).contains(configured.key);
}

// Splits a config line into words, keeping quoted strings whole.
QStringList words(const QString &line)
{
    static const QRegularExpression word(QStringLiteral(R"("[^"]*"|'[^']*'|\S+)"));
    QStringList result;
    auto it = word.globalMatch(line);
    while (it.hasNext())
        result << it.next().captured(0);
    return result;
}

QString expand(QString text, const QHash<QString, QString> &variables)
{
    // Longest names first, so that $mod does not eat the front of $modkey.
    QStringList names = variables.keys();
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &name : names)
        text.replace(name, variables.value(name));
    return text;
}

} // namespace

std::optional<QString> bindingKey(const KeyCombination &combination)
{
    const std::optional<std::uint8_t> code = xKeycodeFromVirtualKey(combination.keyCode);
    if (!code)
        return std::nullopt;
    QString key;
    for (const ModifierName &modifier : kModifiers) {
        if (combination.modifiers & modifier.flag)
            key += QLatin1String(modifier.name) + QLatin1Char('+');
    }
    return key + QString::number(*code);
}

std::optional<QString> bindCommand(const KeyCombination &combination)
{
    const std::optional<QString> key = bindingKey(combination);
    if (!key)
        return std::nullopt;
    return QStringLiteral("bindcode --no-warn ") + *key + QLatin1Char(' ') + kCommandPrefix
        + QString::number(combination.keyCode) + QLatin1Char(' ') + QString::number(combination.modifiers);
}

std::optional<QString> unbindCommand(const QString &key)
{
    if (!isBindingKey(key))
        return std::nullopt;
    return QStringLiteral("unbindcode ") + key;
}

bool isBindingKey(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral(R"(^((Control|Mod1|Shift|Mod4)\+){0,4}[0-9]{1,3}$)"));
    return shape.match(text).hasMatch();
}

std::optional<KeyCombination> combinationFromCommand(const QString &command)
{
    if (!command.startsWith(kCommandPrefix))
        return std::nullopt;
    const QStringList numbers = command.mid(kCommandPrefix.size()).split(QLatin1Char(' '));
    if (numbers.size() != 2)
        return std::nullopt;
    bool keyOk = false;
    bool modifiersOk = false;
    const qint64 keyCode = numbers.at(0).toLongLong(&keyOk);
    const qulonglong modifiers = numbers.at(1).toULongLong(&modifiersOk);
    if (!keyOk || !modifiersOk)
        return std::nullopt;
    return KeyCombination{keyCode, modifiers};
}

std::vector<KeyCombination> configuredBindings(const QString &configText, const std::vector<KeyCombination> &wanted)
{
    QHash<QString, QString> variables;
    std::vector<ConfiguredKey> bound;
    int modeDepth = 0;      // inside a `mode "name" { ... }` block
    int bindBlock = 0;      // inside `bindsym { ... }` (1) or `bindcode { ... }` (2)
    for (QString line : configText.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList w = words(line);
        if (bindBlock) {
            if (w.first() == QLatin1String("}")) {
                bindBlock = 0;
                continue;
            }
            if (modeDepth == 0) {
                if (auto key = parseConfiguredKey(expand(w.first(), variables), bindBlock == 2))
                    bound.push_back(*key);
            }
            continue;
        }
        if (w.first() == QLatin1String("set") && w.size() >= 3 && w.at(1).startsWith(QLatin1Char('$'))) {
            variables.insert(w.at(1), expand(w.at(2), variables));
            continue;
        }
        if (w.first() == QLatin1String("mode") && w.last() == QLatin1String("{")) {
            ++modeDepth;
            continue;
        }
        if (w.first() == QLatin1String("}")) {
            if (modeDepth > 0)
                --modeDepth;
            continue;
        }
        if (w.first() != QLatin1String("bindsym") && w.first() != QLatin1String("bindcode"))
            continue;
        const bool byCode = w.first() == QLatin1String("bindcode");
        qsizetype i = 1;
        while (i < w.size() && w.at(i).startsWith(QLatin1String("--")))
            ++i;
        if (i < w.size() && w.at(i) == QLatin1String("{")) {
            bindBlock = byCode ? 2 : 1;
            continue;
        }
        if (modeDepth == 0 && i < w.size()) {
            if (auto key = parseConfiguredKey(expand(w.at(i), variables), byCode))
                bound.push_back(*key);
        }
    }
    std::vector<KeyCombination> taken;
    for (const KeyCombination &combination : wanted) {
        for (const ConfiguredKey &key : bound) {
            if (sameKey(key, combination)) {
                taken.push_back(combination);
                break;
            }
        }
    }
    return taken;
}

} // namespace vexlo::sway
