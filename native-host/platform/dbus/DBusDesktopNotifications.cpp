// SPDX-License-Identifier: MIT
#include "DBusDesktopNotifications.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace vexlo {

namespace {

// Sends notification requests to the desktop's server over D-Bus and turns the signals that come
// back into clicks. A request is combined with the actions stored for its category, and the
// server's answer supplies the id under which m_shown remembers it; both signal slots start from
// that id. Calls are asynchronous, so answers and signals need a running event loop. Categories
// have to be set before a request is added for it to carry actions, and a click that arrives
// before a click handler is set is dropped.
constexpr char kDefaultAction[] = "default";

QDBusMessage notificationsCall(const char *method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(kNotificationsService),
                                          QString::fromLatin1(kNotificationsPath),
                                          QString::fromLatin1(kNotificationsInterface), QString::fromLatin1(method));
}

// Runs `done` with the reply once it arrives, on this thread.
template<typename Done>
void whenAnswered(const QDBusConnection &connection, const QDBusMessage &call, QObject *context, Done done)
{
    // The context owns the watcher, so if it is destroyed before the answer comes, `done` never
    // runs and the `this` it may have captured is not used after its end.
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done] {
        // Deleted later, not at once: the watcher is still emitting its signal, and `done` reads
        // the reply from it on the next line.
        watcher->deleteLater();
        done(*watcher);
    });
}

} // namespace

DBusDesktopNotifications::DBusDesktopNotifications(QDBusConnection connection, QString appName)
    : m_connection(std::move(connection))
    , m_appName(std::move(appName))
{
    // From any sender: each signal is checked against the server that gave its id.
    const QString path = QString::fromLatin1(kNotificationsPath);
    const QString interface = QString::fromLatin1(kNotificationsInterface);
    // The slots take the raw message because they need the sender's name as well as the arguments;
    // in return they have to check the argument types themselves.
    m_connection.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(QDBusMessage)));
    m_connection.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(QDBusMessage)));
}

void DBusDesktopNotifications::requestAuthorization(PermissionHandler handler)
{
    // There is nothing to grant on this bus: a server that answers will show
    // our notifications.
    whenAnswered(m_connection, notificationsCall("GetServerInformation"), this,
                 [handler = std::move(handler)](const QDBusPendingCall &reply) {
                     if (reply.isError())
                         handler(false, reply.error().message());
                     else
                         handler(true, QString());
                 });
}

// Replaces the whole set, so a category missing from the new list loses its actions for later
// requests. Notifications already sent keep theirs.
void DBusDesktopNotifications::setCategories(const QList<NotificationCategory> &categories)
{
    m_categories.clear();
    for (const NotificationCategory &category : categories)
        m_categories[category.identifier] = category.actions;
}

void DBusDesktopNotifications::setClickHandler(ClickHandler handler) { m_clickHandler = std::move(handler); }

// Notify wants one flat list of identifier and label in turn. Actions open/Open and mute/Mute give
// default, Open, open, Open, mute, Mute. Without actions the list stays empty, with no "default"
// entry either.
QStringList DBusDesktopNotifications::actionsFor(const QList<NotificationAction> &actions)
{
    QStringList list;
    if (actions.isEmpty())
        return list;
    list << QString::fromLatin1(kDefaultAction) << actions.first().title;
    for (const NotificationAction &action : actions)
        list << action.identifier << action.title;
    return list;
}

QVariantMap DBusDesktopNotifications::hintsFor(const DesktopNotificationRequest &request)
{
    return {
        {QStringLiteral("category"), request.category},
        {QStringLiteral("sound-name"), QString::fromLatin1(kNotificationSound)},
    };
}

void DBusDesktopNotifications::add(const DesktopNotificationRequest &request, Completion completion)
{
    // Zero asks the server for a new notification; the id of one still remembered under the same
    // identifier asks it to replace that one.
    uint replacesId = 0;
    for (const auto &[id, shown] : m_shown)
        if (shown.identifier == request.identifier)
            replacesId = id;

    const auto category = m_categories.find(request.category);
    QDBusMessage call = notificationsCall("Notify");
    // Order and types make up the call's signature: the ids and the timeout must stay uint and
    // int. The empty string is the icon, and -1 leaves the expiry to the server.
    call << m_appName << replacesId << QString() << request.title << request.body
         << actionsFor(category == m_categories.end() ? QList<NotificationAction>() : category->second)
         << hintsFor(request) << int(-1);

    whenAnswered(m_connection, call, this,
                 [this, request, replacesId, completion = std::move(completion)](const QDBusPendingCall &call) {
                     QDBusPendingReply<uint> reply = call;
                     // On failure m_shown stays untouched, so an older notification that was to be
                     // replaced can still be clicked.
                     if (reply.isError()) {
                         completion(reply.error().message());
                         return;
                     }
                     // The server may answer with a different id than the one to be replaced; the
                     // old entry would then linger beside the new one under the same identifier.
                     if (replacesId != 0)
                         m_shown.erase(replacesId);
                     // The reply's sender is kept because later signals must come from that same
                     // bus name to count.
                     m_shown[reply.value()] = Shown{reply.reply().service(), request.identifier, request.userInfo};
                     completion(QString());
                 });
}

void DBusDesktopNotifications::onActionInvoked(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    if (args.size() != 2 || args[0].metaType().id() != QMetaType::UInt || args[1].metaType().id() != QMetaType::QString)
        return;
    const auto it = m_shown.find(args[0].toUInt());
    if (it == m_shown.end() || it->second.server != message.service())
        return;
    // Copied: the handler may add notifications and with them replace this one.
    const QVariantMap userInfo = it->second.userInfo;
    if (m_clickHandler)
        m_clickHandler(userInfo, args[1].toString());
}

void DBusDesktopNotifications::onNotificationClosed(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    if (args.isEmpty() || args[0].metaType().id() != QMetaType::UInt)
        return;
    // Once the entry is gone, a later action signal for this id finds nothing and is ignored.
    const auto it = m_shown.find(args[0].toUInt());
    if (it != m_shown.end() && it->second.server == message.service())
        m_shown.erase(it);
}

} // namespace vexlo
