// SPDX-License-Identifier: MIT
#include "MessageProtocol.h"

#include "Base64.h"
#include "DebugLog.h"
#include "JsonReader.h"
#include "LogText.h"
#include "MessageChannel.h"
#include "OwnerBrowser.h"
#include "overlay/Placement.h"
#include "overlay/ToastManager.h"
#include "overlay/VexloState.h"
#include "platform/Clipboard.h"
#include "platform/Scheduler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <atomic>
#include <mutex>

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
std::optional<QByteArray> decodeThumbnailPayload(std::string_view text)
{
    const auto base64 = [](std::string_view payload) {
        return decodeBase64Strict(QByteArrayView(payload.data(), qsizetype(payload.size())));
    };
    const size_t first = text.find(',');
    if (auto bytes = base64(first == std::string_view::npos ? text : text.substr(first + 1)))
        return bytes;
    if (first == std::string_view::npos)
        return std::nullopt;
    const size_t last = text.rfind(',');
    if (last == first)
        return std::nullopt;
    return base64(text.substr(last + 1));
}

namespace {

std::optional<std::string_view> thumbnailText(const JsonObjectView &tab)
{
    const auto text = tab.string("thumbnail");
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

// Most thumbnails' payload: everything after the first comma.
QByteArrayView firstPayload(std::string_view text)
{
    const size_t comma = text.find(',');
    const std::string_view payload = comma == std::string_view::npos ? text : text.substr(comma + 1);
    return QByteArrayView(payload.data(), qsizetype(payload.size()));
}

// The blocks of thumbnail bytes, kept for the next list while lists come
// in a burst. A block fresh from the system costs a page fault for every 4
// KiB written, which on a 10 MB list is most of the time its reading takes;
// the block the list on screen gave back when the next one replaced it has
// its pages already. When the burst ends the spare block goes, and blocks
// given back after that go too: memory comes back once the lists stop.
class ThumbnailBlockPool {
public:
    std::shared_ptr<char[]> take(qsizetype size)
    {
        char *block = nullptr;
        qsizetype capacity = size;
        {
            std::lock_guard lock(m_mutex);
            // Only where the frame was large enough for the reader to
            // see the end of its burst, which releases the spare.
            m_inBurst |= size / 3 * 4 >= qsizetype(kLargeFrameBytes);
            if (m_spare && m_spareCapacity >= size) {
                block = m_spare.release();
                capacity = m_spareCapacity;
            }
            m_spare.reset();
        }
        if (!block)
            block = new char[size_t(size)];
        return std::shared_ptr<char[]>(block, [this, capacity](char *given) { giveBack(given, capacity); });
    }

    // The burst is over.
    void release()
    {
        std::unique_ptr<char[]> spare;
        std::lock_guard lock(m_mutex);
        m_inBurst = false;
        spare = std::move(m_spare);
    }

private:
    void giveBack(char *block, qsizetype capacity)
    {
        std::unique_ptr<char[]> owned(block);
        std::lock_guard lock(m_mutex);
        if (m_inBurst && (!m_spare || m_spareCapacity < capacity)) {
            std::swap(owned, m_spare);
            m_spareCapacity = capacity;
        }
    }

    std::mutex m_mutex;
    bool m_inBurst = false;
    std::unique_ptr<char[]> m_spare;
    qsizetype m_spareCapacity = 0;
};

// Outlives every list: the last blocks come back when the models go.
ThumbnailBlockPool &thumbnailBlocks()
{
    static auto *pool = new ThumbnailBlockPool;
    return *pool;
}

} // namespace

void releaseSpareThumbnailBlocks()
{
    thumbnailBlocks().release();
}

// The image bytes of one list's thumbnails, decoded into one block. One by
// one, the reader thread's allocator grows its heap with a system call for
// nearly every thumbnail (and shrinks it again when the list goes), which
// under load costs more than the decoding; the block is one allocation, let
// go with the list's last thumbnail.
class ThumbnailBlock {
public:
    explicit ThumbnailBlock(std::shared_ptr<const ImageDecoder> decoder)
        : m_decoder(std::move(decoder))
    {
    }

    // Room for a thumbnail text, counted before any is decoded.
    void reserve(std::string_view text) { m_capacity += base64DecodedSizeBound(firstPayload(text)); }

    Thumbnail decode(std::string_view text)
    {
        const QByteArrayView payload = firstPayload(text);
        const qsizetype bound = base64DecodedSizeBound(payload);
        if (!m_block && m_capacity > 0)
            m_block = thumbnailBlocks().take(m_capacity);
        if (m_block && m_used + bound <= m_capacity) {
            if (const auto size = decodeBase64StrictInto(payload, m_block.get() + m_used); size && *size > 0) {
                const QByteArray bytes = QByteArray::fromRawData(m_block.get() + m_used, *size);
                m_used += *size;
                return Thumbnail(bytes, m_decoder, m_block);
            }
        }
        // Not counted, or a payload that is not the first comma's.
        auto bytes = decodeThumbnailPayload(text);
        if (!bytes || bytes->isEmpty())
            return {};
        return Thumbnail(std::move(*bytes), m_decoder);
    }

private:
    std::shared_ptr<const ImageDecoder> m_decoder;
    std::shared_ptr<char[]> m_block;
    qsizetype m_capacity = 0;
    qsizetype m_used = 0;
};

namespace {

QString stringOrEmpty(const JsonObjectView &object, std::string_view key)
{
    const auto text = object.string(key);
    return text ? qtString(*text) : QString();
}

} // namespace

std::optional<TabInfo> parseTabInfo(const JsonObjectView &tab, std::shared_ptr<const ImageDecoder> imageDecoder)
{
    ThumbnailBlock thumbnails(std::move(imageDecoder));
    return parseTabInfo(tab, thumbnails);
}

std::optional<TabInfo> parseTabInfo(const JsonObjectView &tab, ThumbnailBlock &thumbnails)
{
    const auto id = tab.integer("id");
    const auto title = tab.string("title");
    if (!id || !title)
        return std::nullopt;

    TabInfo info;
    info.id = *id;
    info.title = TabInfo::cutTitle(qtString(*title));
    info.favIconUrl = stringOrEmpty(tab, "favIconUrl");
    info.url = stringOrEmpty(tab, "url");
    if (const auto text = thumbnailText(tab))
        info.thumbnail = thumbnails.decode(*text);
    return info;
}

MessageProtocol::MessageProtocol(ProtocolCollaborators collaborators)
    : m_c(std::move(collaborators))
{
}

void MessageProtocol::handleMessage(const QJsonObject &message)
{
    JsonReader reader;
    if (const auto parsed = reader.parse(QJsonDocument(message).toJson(QJsonDocument::Compact)))
        handleMessage(*parsed);
}

void MessageProtocol::handleMessage(const JsonObjectView &message)
{
    const auto actionText = message.string("action");
    if (!actionText) {
        debugLog(QStringLiteral("Message has no action"));
        return;
    }
    const std::string_view action = *actionText;
    debugLog(QStringLiteral("Handling action: ") + logText(qtString(action)));

    if (action == "show_switcher")
        showSwitcher(message);
    else if (action == "update_selection")
        updateSelection(message);
    else if (action == "hide_switcher")
        hideSwitcher();
    else if (action == "register")
        registerOwner(message);
    else if (action == "ping")
        ping();
    else if (action == "url_copied")
        urlCopied(message);
    else if (action == kPrepareCapability)
        prepareSwitcher(message);
    else if (action == "add_thumbnails")
        addThumbnails(message);
    else if (action == "reveal_switcher")
        revealSwitcher(message);
    else
        debugLog(QStringLiteral("Unknown action: ") + logText(qtString(action)));
}

std::optional<MessageProtocol::TabList> MessageProtocol::tabList(const JsonObjectView &message,
                                                                 std::string_view action) const
{
    const JsonArray *tabObjects = message.array("tabs");
    const auto selectedIndex = message.integer("selectedIndex");
    bool usable = tabObjects && selectedIndex.has_value();
    if (usable) {
        for (const JsonValue &element : *tabObjects)
            usable = usable && element.is_object();
    }
    if (!usable) {
        debugLog(QStringLiteral("Invalid %1 data").arg(QLatin1String(action.data(), qsizetype(action.size()))));
        return std::nullopt;
    }

    TabList list;
    list.selectedIndex = *selectedIndex;
    list.tabs.reserve(qsizetype(tabObjects->size()));
    ThumbnailBlock thumbnails(m_c.imageDecoder);
    for (const JsonValue &element : *tabObjects) {
        if (const auto text = thumbnailText(JsonObjectView(element.get_object())))
            thumbnails.reserve(*text);
    }
    for (const JsonValue &element : *tabObjects) {
        if (auto tab = parseTabInfo(JsonObjectView(element.get_object()), thumbnails))
            list.tabs.append(std::move(*tab));
    }
    return list;
}

void MessageProtocol::showSwitcher(const JsonObjectView &message)
{
    auto list = tabList(message, "show_switcher");
    if (!list)
        return;
    debugLog(QStringLiteral("Showing switcher with %1 tabs, selected: %2").arg(list->tabs.size()).arg(list->selectedIndex));
    m_c.state.showSwitcher(std::move(list->tabs), list->selectedIndex);
}

void MessageProtocol::prepareSwitcher(const JsonObjectView &message)
{
    auto list = tabList(message, kPrepareCapability);
    if (!list)
        return;
    debugLog(QStringLiteral("Preparing switcher with %1 tabs, selected: %2").arg(list->tabs.size()).arg(list->selectedIndex));
    // The pictures of the cards seen first are decoded here, while the main
    // thread builds the strip: it finds them ready (copies share them).
    QList<Thumbnail> firstSeen;
    for (qsizetype i = 0; i < list->tabs.size(); ++i) {
        if (i < kCardsOnScreenAtFirst || i == list->selectedIndex)
            firstSeen.append(list->tabs.at(i).thumbnail);
    }
    m_c.state.prepareSwitcher(std::move(list->tabs), list->selectedIndex);
    for (const Thumbnail &thumbnail : firstSeen)
        (void)thumbnail.image();
}

void MessageProtocol::addThumbnails(const JsonObjectView &message)
{
    const JsonArray *entries = message.array("thumbnails");
    if (!entries)
        return;
    ThumbnailBlock block(m_c.imageDecoder);
    for (const JsonValue &element : *entries) {
        if (!element.is_object())
            continue;
        if (const auto text = thumbnailText(JsonObjectView(element.get_object())))
            block.reserve(*text);
    }
    QHash<qint64, Thumbnail> thumbnails;
    for (const JsonValue &element : *entries) {
        if (!element.is_object())
            continue;
        const JsonObjectView entry{element.get_object()};
        const auto id = entry.integer("id");
        const auto text = thumbnailText(entry);
        if (!id || !text)
            continue;
        Thumbnail thumbnail = block.decode(*text);
        if (thumbnail.hasData())
            thumbnails.insert(*id, std::move(thumbnail));
    }
    debugLog(QStringLiteral("Adding %1 thumbnails").arg(thumbnails.size()));
    if (!thumbnails.isEmpty())
        m_c.state.addThumbnails(std::move(thumbnails));
}

void revealPreparedSwitcher(VexloState &state, std::optional<qint64> selectedIndex)
{
    state.revealPrepared(selectedIndex, [](qsizetype tabCount, qint64 selected) {
        debugLog(QStringLiteral("Showing switcher with %1 tabs, selected: %2 (prepared)").arg(tabCount).arg(selected));
    });
}

void MessageProtocol::revealSwitcher(const JsonObjectView &message)
{
    const auto index = message.integer("selectedIndex");
    if (!index)
        return;
    revealPreparedSwitcher(m_c.state, index);
}

void MessageProtocol::updateSelection(const JsonObjectView &message)
{
    const auto index = message.integer("selectedIndex");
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

void MessageProtocol::registerOwner(const JsonObjectView &message)
{
    if (const auto versionText = message.string("extensionVersion")) {
        const QString version = qtString(*versionText);
        debugLog(QStringLiteral("Extension version: ") + logText(version));
        m_c.owner.update([&](OwnerBrowser::Snapshot &s) { s.connectedExtensionVersion = version; });
    }
    const auto bundleIdText = message.string("bundleId");
    if (!bundleIdText)
        return;
    const QString bundleId = qtString(*bundleIdText);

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
        {QStringLiteral("capabilities"), QJsonArray{QLatin1String(kPrepareCapability)}},
    });
}

void MessageProtocol::ping()
{
    debugLog(QStringLiteral("Received ping, sending pong"));
    m_c.send(QJsonObject{{kAction, QStringLiteral("pong")}});
}

void MessageProtocol::urlCopied(const JsonObjectView &message)
{
    const auto urlText = message.string("url");
    if (!urlText)
        return;
    const QString url = qtString(*urlText);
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

void handleMessage(const JsonObjectView &message)
{
    if (MessageProtocol *protocol = g_protocol.load())
        protocol->handleMessage(message);
}

} // namespace vexlo
