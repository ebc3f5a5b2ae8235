// SPDX-License-Identifier: MIT
#include "GnomeShell.h"

#include "platform/KeyCodes.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace vexlo {

const QString gnome::busName = QStringLiteral("com.vexlo.GnomeShell");
const QString gnome::objectPath = QStringLiteral("/com/vexlo/GnomeShell");
const QString gnome::interfaceName = QStringLiteral("com.vexlo.GnomeShell1");
const QString gnome::extensionUuid = QStringLiteral("vexlo@vexlo.com");

namespace {

struct Modifier {
    std::uint64_t flag;
    std::uint32_t bit;
    const char *accelerator;
};
// In the order mutter writes them.
constexpr Modifier kModifiers[] = {
    {controlFlag, gnome::controlBit, "<Control>"},
    {shiftFlag, gnome::shiftBit, "<Shift>"},
    {optionFlag, gnome::altBit, "<Alt>"},
    {commandFlag, gnome::superBit, "<Super>"},
};

} // namespace

QString gnome::bundledExtensionVersion()
{
    QFile metadata(QStringLiteral(":/gnome-shell-extension/metadata.json"));
    if (!metadata.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(metadata.readAll()).object().value(QLatin1String("version-name")).toString();
}

std::uint32_t gnome::modifierBits(std::uint64_t flags)
{
    std::uint32_t bits = 0;
    for (const Modifier &modifier : kModifiers) {
        if (flags & modifier.flag)
            bits |= modifier.bit;
    }
    return bits;
}

std::uint64_t gnome::flagsFromModifierBits(std::uint32_t bits)
{
    std::uint64_t flags = 0;
    for (const Modifier &modifier : kModifiers) {
        if (bits & modifier.bit)
            flags |= modifier.flag;
    }
    return flags;
}

std::optional<QString> gnome::accelerator(const KeyCombination &combination)
{
    const std::optional<std::uint8_t> keycode = xKeycodeFromVirtualKey(combination.keyCode);
    if (!keycode)
        return std::nullopt;
    QString text;
    for (const Modifier &modifier : kModifiers) {
        if (combination.modifiers & modifier.flag)
            text += QLatin1String(modifier.accelerator);
    }
    // mutter reads "0x" and hex digits as a key code (xkb's, the evdev code plus 8).
    return text + QStringLiteral("0x%1").arg(*keycode, 0, 16);
}

} // namespace vexlo
