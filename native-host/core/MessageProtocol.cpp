// SPDX-License-Identifier: MIT
#include "MessageProtocol.h"

#include "Base64.h"
#include "DebugLog.h"
#include "LogText.h"
#include "OwnerBrowser.h"
#include "overlay/ToastManager.h"
#include "overlay/VexloState.h"
#include "platform/Clipboard.h"
#include "platform/Scheduler.h"

#include <QJsonArray>
#include <QUrl>

#include <atomic>

namespace vexlo {

namespace {
const QString kAction = QStringLiteral("action");

// A copied address tells where the user has been, and the extension may send
// megabytes of it: the log keeps its origin and its length.
QString loggedAddress(const QString &url)
{
    const QUrl head(url.left(2048));
    const QString origin = head.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    return logText(origin) + QStringLiteral(" (%1 characters)").arg(url.size());
}
} // namespace

std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() falls back to its argument for fractions and out-of-range
    // values; two different fallbacks tell those apart from a real integer.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}

ShortcutLabels defaultShortcutLabels()
{
    return {QStringLiteral("Ctrl+Tab"), QStringLiteral("Shift+Super+C")};
}

// The Base64 after the last comma (a data URL's payload); text without a
// comma is taken whole. Searching for the last comma walks back over the
// whole payload, tens of kilobytes per tab; the first comma sits near the
// front and is the last one unless the rest holds another comma, which then
// fails decoding anyway (a comma is outside the alphabet). Only then is the
// slow search needed.
std::optional<QByteArray> decodeThumbnailPayload(const QString &text)
{
    const QStringView all(text);
    const qsizetype first = all.indexOf(QLatin1Char(','));
    if (auto bytes = decodeBase64Strict(all.mid(first + 1)))
        return bytes;
    if (first < 0)
        return std::nullopt;
    const qsizetype last = all.lastIndexOf(QLatin1Char(','));
    if (last == first)
        return std::nullopt;
    return decodeBase64Strict(all.mid(last + 1));
}

std::optional<TabInfo> parseTabInfo(const QJsonObject &tab, std::shared_ptr<const ImageDecoder> imageDecoder)
{
    const auto id = jsonInteger(tab.value(QLatin1String("id")));
    const QJsonValue title = tab.value(QLatin1String("title"));
    if (!id || !title.isString())
        return std::nullopt;

    TabInfo info;
    info.id = *id;
    info.title = TabInfo::cutTitle(title.toString());
    info.favIconUrl = tab.value(QLatin1String("favIconUrl")).toString();
    info.url = tab.value(QLatin1String("url")).toString();

    const QJsonValue thumbnail = tab.value(QLatin1String("thumbnail"));
    if (thumbnail.isString()) {
        const QString text = thumbnail.toString();
        if (!text.isEmpty()) {
            if (auto bytes = decodeThumbnailPayload(text); bytes && !bytes->isEmpty())
                info.thumbnail = Thumbnail(std::move(*bytes), std::move(imageDecoder));
        }
    }
    return info;
}

MessageProtocol::MessageProtocol(ProtocolCollaborators collaborators)
    : m_c(std::move(collaborators))
{
}

void MessageProtocol::handleMessage(const QJsonObject &message)
{
    const QJsonValue actionValue = message.value(kAction);
    if (!actionValue.isString()) {
        debugLog(QStringLiteral("Message has no action"));
        return;
    }
    const QString action = actionValue.toString();
    debugLog(QStringLiteral("Handling action: ") + logText(action));

    if (action == QLatin1String("show_switcher"))
        showSwitcher(message);
    else if (action == QLatin1String("update_selection"))
        updateSelection(message);
    else if (action == QLatin1String("hide_switcher"))
        hideSwitcher();
    else if (action == QLatin1String("register"))
        registerOwner(message);
    else if (action == QLatin1String("ping"))
        ping();
    else if (action == QLatin1String("url_copied"))
        urlCopied(message);
    else
        debugLog(QStringLiteral("Unknown action: ") + logText(action));
}

void MessageProtocol::showSwitcher(const QJsonObject &message)
{
    const QJsonValue tabsValue = message.value(QLatin1String("tabs"));
    const auto selectedIndex = jsonInteger(message.value(QLatin1String("selectedIndex")));
    const QJsonArray tabObjects = tabsValue.toArray();
    bool usable = tabsValue.isArray() && selectedIndex.has_value();
    for (qsizetype i = 0; usable && i < tabObjects.size(); ++i)
        usable = tabObjects.at(i).isObject();
    if (!usable) {
        debugLog(QStringLiteral("Invalid show_switcher data"));
        return;
    }

    QList<TabInfo> tabs;
    tabs.reserve(tabObjects.size());
    for (const QJsonValue &element : tabObjects) {
        if (auto tab = parseTabInfo(element.toObject(), m_c.imageDecoder))
            tabs.append(std::move(*tab));
    }
    debugLog(QStringLiteral("Showing switcher with %1 tabs, selected: %2").arg(tabs.size()).arg(*selectedIndex));
    m_c.state.showSwitcher(std::move(tabs), *selectedIndex);
}

void MessageProtocol::updateSelection(const QJsonObject &message)
{
    const auto index = jsonInteger(message.value(QLatin1String("selectedIndex")));
    if (!index)
        return;
    debugLog(QStringLiteral("Updating selection to: %1").arg(*index));
    m_c.state.updateSelection(*index);
}

void MessageProtocol::hideSwitcher()
{
    debugLog(QStringLiteral("Hiding switcher"));
    m_c.state.hideSwitcher();
}

void MessageProtocol::registerOwner(const QJsonObject &message)
{
    const QJsonValue version = message.value(QLatin1String("extensionVersion"));
    if (version.isString()) {
        debugLog(QStringLiteral("Extension version: ") + logText(version.toString()));
        m_c.owner.update([&](OwnerBrowser::Snapshot &s) { s.connectedExtensionVersion = version.toString(); });
    }
    const QJsonValue bundleIdValue = message.value(QLatin1String("bundleId"));
    if (!bundleIdValue.isString())
        return;
    const QString bundleId = bundleIdValue.toString();

    // Claimed under the lock, so the owner is set once even if start-up's
    // detection and a registration were ever to race.
    const OwnerBrowser::Snapshot before = m_c.owner.update([&](OwnerBrowser::Snapshot &s) {
        const OwnerBrowser::Snapshot previous = s;
        if (!s.ownerBrowserBundleId)
            s.ownerBrowserBundleId = bundleId;
        return previous;
    });

    if (before.ownerBrowserBundleId) {
        // Concatenated, not arg()-chained: the texts come from outside and may hold "%1".
        const qint64 pid = before.ownerBrowserProcessId ? qint64(*before.ownerBrowserProcessId) : qint64(-1);
        debugLog(QStringLiteral("Already auto-detected browser: ") + logText(*before.ownerBrowserBundleId)
                 + QStringLiteral(" (PID ") + QString::number(pid) + QStringLiteral("), ignoring extension registration: ")
                 + logText(bundleId));
    } else if (before.ownerBrowserProcessId) {
        debugLog(QStringLiteral("Registered with browser (from extension): ") + logText(bundleId));
    } else if (const auto detected = m_c.detectParentBrowser ? m_c.detectParentBrowser() : std::nullopt) {
        m_c.owner.update([&](OwnerBrowser::Snapshot &s) {
            if (!s.ownerBrowserProcessId)
                s.ownerBrowserProcessId = detected->pid;
        });
        debugLog(QStringLiteral("Registered with browser (from extension): ") + logText(bundleId)
                 + QStringLiteral(" with late-detected PID ") + QString::number(detected->pid));
    } else {
        debugLog(QStringLiteral("Registered with browser (from extension): ") + logText(bundleId)
                 + QStringLiteral(" but couldn't detect PID"));
    }

    const ShortcutLabels labels = m_c.shortcutLabels ? m_c.shortcutLabels() : defaultShortcutLabels();
    m_c.send(QJsonObject{
        {kAction, QStringLiteral("registered")},
        {QStringLiteral("bundleId"), m_c.owner.ownerBrowserBundleId().value_or(bundleId)},
        {QStringLiteral("shortcuts"),
         QJsonObject{{QStringLiteral("tabSwitch"), labels.tabSwitch}, {QStringLiteral("copyUrl"), labels.copyUrl}}},
    });
}

void MessageProtocol::ping()
{
    debugLog(QStringLiteral("Received ping, sending pong"));
    m_c.send(QJsonObject{{kAction, QStringLiteral("pong")}});
}

void MessageProtocol::urlCopied(const QJsonObject &message)
{
    const QJsonValue urlValue = message.value(QLatin1String("url"));
    if (!urlValue.isString())
        return;
    const QString url = urlValue.toString();
    debugLog(QStringLiteral("Received URL to copy: ") + loggedAddress(url));
    // The clipboard belongs to the main thread's X connection. Both steps
    // go through the same queue, so the toast never confirms a copy that has
    // not happened yet.
    Clipboard &clipboard = m_c.clipboard;
    m_c.mainQueue.post([&clipboard, url] { clipboard.replaceText(url); });
    m_c.toast.showToast(QStringLiteral("Copied!"), url, 2.0);
}

namespace {
std::atomic<MessageProtocol *> g_protocol{nullptr};
} // namespace

void installMessageProtocol(MessageProtocol *protocol)
{
    g_protocol.store(protocol);
}

void handleMessage(const QJsonObject &message)
{
    if (MessageProtocol *protocol = g_protocol.load())
        protocol->handleMessage(message);
}

} // namespace vexlo
