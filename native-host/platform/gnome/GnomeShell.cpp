// SPDX-License-Identifier: MIT
#include "GnomeShell.h"

#include "platform/KeyCodes.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vexlo {

// Holds the names used to reach the Shell extension over the bus, and the translations between
// Vexlo's key combinations and what the Shell understands. One modifier table drives the
// conversions in both directions as well as the accelerator text, so they agree on which modifiers
// exist. Two further helpers read the bundled extension's version and find the process that
// listens on a Wayland socket. Nothing here keeps state between calls.
const QString gnome::shellBusName = QStringLiteral("org.gnome.Shell");
const QString gnome::objectPath = QStringLiteral("/com/vexlo/GnomeShell");
const QString gnome::interfaceName = QStringLiteral("com.vexlo.GnomeShell1");
const QString gnome::extensionUuid = QStringLiteral("vexlo@vexlo.com");

namespace {

// A modifier added as one row reaches all three conversions below; flags or bits without a row are
// silently dropped.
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
    // Malformed JSON or a missing key falls through to an empty string, the same result as a file
    // that does not open.
    return QJsonDocument::fromJson(metadata.readAll()).object().value(QLatin1String("version-name")).toString();
}

std::optional<pid_t> gnome::waylandCompositorPid(const QString &runtimeFolder, const QString &display)
{
    if (display.isEmpty())
        return std::nullopt;
    // An absolute display is used as it stands; otherwise "wayland-0" in "/run/user/1000" becomes
    // "/run/user/1000/wayland-0".
    const QByteArray path = QFile::encodeName(display.startsWith(QLatin1Char('/')) ? display : runtimeFolder + QLatin1Char('/') + display);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, which keeps a zero byte from the cleared address after the
    // copied path.
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<pid_t> pid;
    // The listener's credentials come with the connection; we leave before
    // saying a word, which the compositor takes as a client gone.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A peer outside our PID namespace is reported as 0, which names no process we could look up.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.pid > 0)
        pid = credentials.pid;
    ::close(fd);
    return pid;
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
    // Control and Shift with X key code 23 give "<Control><Shift>0x17".
    QString text;
    for (const Modifier &modifier : kModifiers) {
        if (combination.modifiers & modifier.flag)
            text += QLatin1String(modifier.accelerator);
    }
    // mutter reads "0x" and hex digits as a key code (xkb's, the evdev code plus 8).
    return text + QStringLiteral("0x%1").arg(*keycode, 0, 16);
}

} // namespace vexlo
