// SPDX-License-Identifier: MIT
#include "SwayBindings.h"

#include "platform/KeyCodes.h"

#include <QRegularExpression>

namespace vexlo::sway {

namespace {

// Translates key combinations to sway's binding commands and back, without keeping any state. A
// binding is written as a bindcode line with an X keycode, and its action is a "nop" that carries
// this prefix and the combination's own two numbers. The prefix is how combinationFromCommand()
// tells our bindings from others, so writer and reader must share it. Key texts are checked by
// isBindingKey() before they are taken apart or put into an unbind command.
const QString kCommandPrefix = QStringLiteral("nop vexlo ");

// sway's modifier names for our flag bits, in the order we write them.
struct ModifierName {
    std::uint64_t flag;
    const char *name;
};
// The names must also stand in the pattern of isBindingKey(), or keys written with them would be
// refused on the way back.
constexpr ModifierName kModifiers[] = {
    {controlFlag, "Control"}, {optionFlag, "Mod1"}, {shiftFlag, "Shift"}, {commandFlag, "Mod4"}};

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
    // Control and Shift with X keycode 23 give "Control+Shift+23".
    return key + QString::number(*code);
}

std::optional<QString> bindCommand(const KeyCombination &combination)
{
    const std::optional<QString> key = bindingKey(combination);
    if (!key)
        return std::nullopt;
    // The trailing numbers are the virtual key and the raw flags, not the X keycode, so the
    // combination comes back without a keycode lookup.
    return QStringLiteral("bindcode ") + *key + QLatin1Char(' ') + kCommandPrefix
        + QString::number(combination.keyCode) + QLatin1Char(' ') + QString::number(combination.modifiers);
}

std::optional<QString> unbindCommand(const QString &key)
{
    // Sway splits commands at commas and semicolons; the check keeps such text from adding a
    // second command.
    if (!isBindingKey(key))
        return std::nullopt;
    return QStringLiteral("unbindcode ") + key;
}

bool isBindingKey(const QString &text)
{
    // Modifiers may come in any order and may repeat; the number may reach 999, so callers must
    // check its range.
    static const QRegularExpression shape(QStringLiteral(R"(^((Control|Mod1|Shift|Mod4)\+){0,4}[0-9]{1,3}$)"));
    return shape.match(text).hasMatch();
}

std::optional<KeyCombination> combinationOfBindingKey(const QString &key)
{
    if (!isBindingKey(key))
        return std::nullopt;
    QStringList parts = key.split(QLatin1Char('+'));
    const int code = parts.takeLast().toInt();
    KeyCombination combination;
    for (const QString &part : std::as_const(parts)) {
        for (const ModifierName &modifier : kModifiers) {
            if (part == QLatin1String(modifier.name))
                combination.modifiers |= modifier.flag;
        }
    }
    // The range test comes before the cast, which would wrap 300 to 44 and name a different key.
    const std::optional<std::int64_t> virtualKey = code <= 255 ? virtualKeyFromX(std::uint8_t(code)) : std::nullopt;
    if (!virtualKey)
        return std::nullopt;
    combination.keyCode = *virtualKey;
    return combination;
}

std::optional<KeyCombination> combinationFromCommand(const QString &command)
{
    if (!command.startsWith(kCommandPrefix))
        return std::nullopt;
    const QStringList numbers = command.mid(kCommandPrefix.size()).split(QLatin1Char(' '));
    // A doubled or trailing space yields a third, empty piece and is refused here.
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

} // namespace vexlo::sway
