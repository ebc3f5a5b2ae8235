// SPDX-License-Identifier: MIT
#pragma once

#include "Startup.h"
#include "overlay/TabInfo.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vexlo {

class Clipboard;
class ImageDecoder;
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

// Carries out the messages of the extension. handleMessage runs on the reader
// thread, one message at a time; the models and the clipboard are only ever
// touched on the main queue, and nothing here waits for it.
class MessageProtocol {
public:
    explicit MessageProtocol(ProtocolCollaborators collaborators);
    void handleMessage(const QJsonObject &message);

private:
    void showSwitcher(const QJsonObject &message);
    void updateSelection(const QJsonObject &message);
    void hideSwitcher();
    void registerOwner(const QJsonObject &message);
    void ping();
    void urlCopied(const QJsonObject &message);

    ProtocolCollaborators m_c;
};

// One tab object of "show_switcher"; nothing when "id" is not an integer or
// "title" not a string. A thumbnail that cannot be decoded is left out, the
// tab is kept.
std::optional<TabInfo> parseTabInfo(const QJsonObject &tab, std::shared_ptr<const ImageDecoder> imageDecoder);

// The image bytes of a "thumbnail" text: strict Base64 after its last comma,
// or of the whole text when it has none.
std::optional<QByteArray> decodeThumbnailPayload(const QString &text);

// A JSON number that is a whole number within 64 bits.
std::optional<qint64> jsonInteger(const QJsonValue &value);

// Until shortcuts are configurable, the defaults: Control-Tab and Shift-Command-C.
ShortcutLabels defaultShortcutLabels();

// The process's protocol, for the reader thread.
void installMessageProtocol(MessageProtocol *protocol);
void handleMessage(const QJsonObject &message);

} // namespace vexlo
