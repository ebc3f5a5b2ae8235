// SPDX-License-Identifier: MIT
#pragma once

#include "Startup.h"
#include "overlay/TabInfo.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace vexlo {

class Clipboard;
class ImageDecoder;
class JsonObjectView;
class ThumbnailBlock;
class OwnerBrowser;
class Scheduler;
class ToastManager;
class VexloState;

// Display strings of the two configured shortcuts, as "registered" carries them.
struct ShortcutLabels {
    QString tabSwitch;
    QString copyUrl;
};

// What the extension's messages act on.
struct ProtocolCollaborators {
    Scheduler &mainQueue;
    VexloState &state;
    ToastManager &toast;
    Clipboard &clipboard; // written on the main thread
    OwnerBrowser &owner;
    std::shared_ptr<const ImageDecoder> imageDecoder;
    std::function<ShortcutLabels()> shortcutLabels;
    std::function<std::optional<DetectedBrowser>()> detectParentBrowser;
    std::function<void(const QJsonObject &)> send;
};

// What this host offers beyond the message table, named in its "registered"
// reply: our extension uses it only when offered, and an extension that
// knows nothing of it keeps the table's flow.
//
// "prepare_switcher": the host takes the tab list while Control is still
// held ("prepare_switcher", same members as "show_switcher"; the thumbnails
// left out follow in "add_thumbnails": "thumbnails", an array of objects
// with the integer "id" of a tab and its "thumbnail" text) and builds the
// strip hidden. It shows it by itself when the keyboard hook asks for the
// strip, or when "reveal_switcher" ("selectedIndex": integer) asks for it.
inline constexpr char kPrepareCapability[] = "prepare_switcher";

// Carries out the messages of the extension. handleMessage runs on the reader
// thread, one message at a time; the models and the clipboard are only ever
// touched on the main queue, and nothing here waits for it.
class MessageProtocol {
public:
    explicit MessageProtocol(ProtocolCollaborators collaborators);
    void handleMessage(const JsonObjectView &message);
    // A message given in Qt's types (tests, tools) goes the same way, as if
    // it had come in a frame.
    void handleMessage(const QJsonObject &message);

private:
    struct TabList {
        QList<TabInfo> tabs;
        qint64 selectedIndex = 0;
    };
    std::optional<TabList> tabList(const JsonObjectView &message, std::string_view action) const;
    void showSwitcher(const JsonObjectView &message);
    void prepareSwitcher(const JsonObjectView &message);
    void addThumbnails(const JsonObjectView &message);
    void revealSwitcher(const JsonObjectView &message);
    void updateSelection(const JsonObjectView &message);
    void hideSwitcher();
    void registerOwner(const JsonObjectView &message);
    void ping();
    void urlCopied(const JsonObjectView &message);

    ProtocolCollaborators m_c;
};

// One tab object of "show_switcher"; nothing when "id" is not an integer or
// "title" not a string. A thumbnail that cannot be decoded is left out, the
// tab is kept.
std::optional<TabInfo> parseTabInfo(const JsonObjectView &tab, std::shared_ptr<const ImageDecoder> imageDecoder);
// The same with the thumbnail decoded into the block of its list.
std::optional<TabInfo> parseTabInfo(const JsonObjectView &tab, ThumbnailBlock &thumbnails);

// The image bytes of a "thumbnail" text (UTF-8, as the frame carries it):
// strict Base64 after its last comma, or of the whole text when it has none.
std::optional<QByteArray> decodeThumbnailPayload(std::string_view text);

// Shows the list prepared in `state` when there is one, with the log line of
// a showing (a strip on screen only takes `selectedIndex`, when given). For
// the keyboard hook's show request and "reveal_switcher".
void revealPreparedSwitcher(VexloState &state, std::optional<qint64> selectedIndex = std::nullopt);

// Lets go of the spare memory the thumbnails of a burst of lists kept for
// the next list; for the reader thread once its input rests.
void releaseSpareThumbnailBlocks();

// Until shortcuts are configurable, the defaults: Control-Tab and Shift-Command-C.
ShortcutLabels defaultShortcutLabels();

// The process's protocol, for the reader thread.
void installMessageProtocol(MessageProtocol *protocol);
void handleMessage(const JsonObjectView &message);

} // namespace vexlo
