// SPDX-License-Identifier: MIT
#include "KdeBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QObject>

#include <vector>

namespace vexlo::kde {

namespace {

// Speaks D-Bus on behalf of KdeBus. Requests go through one blocking helper to KWin's scripting
// object or to KGlobalAccel; loading, binding and listing report a failed reply as false or an
// empty list. Traffic the other way comes in at two places: the KWin script calls a virtual object
// registered on our connection, and key presses arrive as a signal of our KGlobalAccel component.
// These run the callbacks given to serveScript and watchPresses. One session object owns the
// script object, the press receiver and the service watchers, and takes the first two off the bus
// when it is destroyed.
const QString kKWinService = kwinService;
const QString kScriptingPath = QStringLiteral("/Scripting");
const QString kScriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
const QString kAccelService = shortcutService;
const QString kAccelPath = QStringLiteral("/kglobalaccel");
const QString kAccelInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponentInterface = QStringLiteral("org.kde.kglobalaccel.Component");
const QString kScriptPath = QStringLiteral("/com/vexlo/KWinScript");
const QString kScriptInterface = QStringLiteral("com.vexlo.KWinScript");

// KGlobalAccel's setShortcut flags: take the keys as given (not the ones
// saved from an earlier session) and make the shortcut active.
constexpr uint kSetPresent = 2;
// Combined with kSetPresent in bind(): 2 | 4 = 6.
constexpr uint kNoAutoloading = 4;
// Milliseconds one call may hold up its caller. When they run out, Qt hands back an error message,
// so callers only have to test for ReplyMessage.
constexpr int kTimeoutMs = 1000;

// The script's calls: every method takes one JSON string and answers one.
class ScriptObject final : public QDBusVirtualObject {
public:
    ScriptObject(KdeBus::ScriptHandler handler, std::function<void(const QString &)> log)
        : m_handler(std::move(handler))
        , m_log(std::move(log))
    {
    }

    QString introspect(const QString &) const override
    {
        // Tells introspecting callers what can be called. handleMessage does not consult it but
        // passes the member name on as it came, so a method added to the handler has to be added
        // here by hand.
        return QStringLiteral("<interface name=\"com.vexlo.KWinScript\">"
                              "<method name=\"front\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"out\"/></method>"
                              "<method name=\"panelMapped\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"out\"/></method>"
                              "<method name=\"panelPlaced\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"out\"/></method>"
                              "</interface>");
    }

    // True tells QtDBus that the message has been dealt with, which includes the calls answered
    // with an error here; false leaves it to QtDBus to answer.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != kScriptInterface)
            return false;
        // Anyone on the session bus can call us; only KWin runs our script.
        if (!fromKWin(message.service(), connection)) {
            connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Only KWin may call this")));
            return true;
        }
        const QList<QVariant> arguments = message.arguments();
        // The type has to be exactly a string: a number, or two strings, gets InvalidArgs and
        // never reaches the handler.
        if (arguments.size() != 1 || arguments.first().metaType() != QMetaType::fromType<QString>()) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("One JSON string expected")));
            return true;
        }
        // The handler runs before the reply flag is looked at, because a caller that wants no
        // answer still wants the call to take effect.
        const QString answer = m_handler(message.member(), arguments.first().toString());
        if (!message.isReplyRequired())
            return true;
        connection.send(message.createReply(answer));
        return true;
    }

private:
    // The sender is a unique bus name such as ":1.20", while KWin is known by a well-known name,
    // so its current owner has to be looked up. The result is kept to spare a bus call each time.
    // If KWin restarts as ":1.57", its first call does not match the kept ":1.20", the owner is
    // asked for again, and the call is then accepted.
    bool fromKWin(const QString &sender, const QDBusConnection &connection)
    {
        if (!m_kwin.isEmpty() && sender == m_kwin)
            return true;
        // KWin may have restarted under a new address since we last asked.
        m_kwin = connection.interface()->serviceOwner(kKWinService).value();
        // When nobody owns KWin's name the look-up leaves m_kwin empty, and the call is refused.
        return !m_kwin.isEmpty() && sender == m_kwin;
    }

    KdeBus::ScriptHandler m_handler;
    std::function<void(const QString &)> m_log;
    // KWin's unique name as of the last look-up; empty until the first call comes in.
    QString m_kwin;
};

// QDBusConnection::connect delivers a signal to a slot named by its signature, hence a QObject
// with Q_OBJECT. As the class lives in a .cpp file, the .moc include at the end of the file is
// needed too.
class PressReceiver final : public QObject {
    Q_OBJECT
public:
    // Can be swapped while the signal stays connected, and is empty between connecting and the end
    // of watchPresses.
    std::function<void(const QString &)> pressed;

public Q_SLOTS:
    // The parameter types must agree with the SLOT() text in watchPresses and stopWatchingPresses,
    // which is matched at run time and not by the compiler. The last argument is not used.
    void globalShortcutPressed(const QString &component, const QString &action, qlonglong)
    {
        if (component == kde::component && pressed)
            pressed(action);
    }
};

class SessionBus final : public KdeBus {
public:
    explicit SessionBus(std::function<void(const QString &)> log)
        : m_bus(QDBusConnection::sessionBus())
        , m_log(std::move(log))
    {
    }

    // The session connection is shared within the process and outlives this object, so what was
    // put on it has to be taken off before the receiver and the script object are freed.
    ~SessionBus() override
    {
        stopWatchingPresses();
        if (m_script)
            m_bus.unregisterObject(kScriptPath);
    }

    QString address() const override { return m_bus.baseService(); }

    bool serveScript(ScriptHandler handler) override
    {
        // A second call succeeds but keeps the first handler.
        if (m_script)
            return true;
        // The object is kept only once the bus has accepted it. After a refusal it is freed and
        // m_script stays null, so a later call can try again.
        auto object = std::make_unique<ScriptObject>(std::move(handler), m_log);
        if (!m_bus.isConnected() || !m_bus.registerVirtualObject(kScriptPath, object.get()))
            return false;
        m_script = std::move(object);
        return true;
    }

    bool loadScript(const QString &path, const QString &name) override
    {
        const QDBusMessage loaded = call(kKWinService, kScriptingPath, kScriptingInterface, QStringLiteral("loadScript"),
                                         {path, name});
        // KWin answers with a number for the script, and a negative one means it refused; 0 counts
        // as loaded.
        if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().value(0).toInt() < 0) {
            m_log(QStringLiteral("KWin did not load Vexlo's script: ")
                  + (loaded.type() == QDBusMessage::ErrorMessage ? loaded.errorMessage() : QStringLiteral("refused")));
            return false;
        }
        // Loading does not run the script yet, start does. True means that KWin answered the call,
        // not that the script has reported anything.
        return call(kKWinService, kScriptingPath, kScriptingInterface, QStringLiteral("start"), {}).type()
            == QDBusMessage::ReplyMessage;
    }

    void unloadScript(const QString &name) override
    {
        call(kKWinService, kScriptingPath, kScriptingInterface, QStringLiteral("unloadScript"), {name});
    }

    bool scriptLoaded(const QString &name) override
    {
        const QDBusMessage reply = call(kKWinService, kScriptingPath, kScriptingInterface, QStringLiteral("isScriptLoaded"), {name});
        // A KWin that does not answer has not lost the script for all we know.
        return reply.type() != QDBusMessage::ReplyMessage || reply.arguments().value(0).toBool();
    }

    void watchService(const QString &service, std::function<void()> registered) override
    {
        // There is no way to stop a watch: the watcher, and with it the callback, lives as long as
        // this object, so whatever the callback captures must live as long too.
        auto watcher = std::make_unique<QDBusServiceWatcher>(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange);
        QObject::connect(watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged,
                         [registered = std::move(registered)](const QString &, const QString &, const QString &owner) {
                             // A restart can show up as two changes, from ":1.8" to no owner and
                             // from no owner to ":1.31". Only the second has a new owner to
                             // register with.
                             if (!owner.isEmpty())
                                 registered();
                         });
        m_watchers.push_back(std::move(watcher));
    }

    bool shortcutServiceRuns() override
    {
        // The connection is tested first because without one interface() may be null. This looks
        // whether the name has an owner and does not start the service.
        return m_bus.isConnected() && m_bus.interface()->isServiceRegistered(kAccelService).value();
    }

    QList<ShortcutOwner> owners(int qtKey) override
    {
        const QDBusMessage reply = accel(QStringLiteral("getGlobalShortcutsByKey"), {qtKey});
        QList<ShortcutOwner> owners;
        // An empty list therefore means either that the key is free or that KGlobalAccel did not
        // answer; bind() is what settles whether we get the key.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return owners;
        // KGlobalShortcutInfo: action, its name, component, its name,
        // context, its name, keys, default keys.
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        // The argument has to stay const: on a non-const QDBusArgument, beginStructure() and
        // endStructure() pick the overloads that write.
        list.beginArray();
        while (!list.atEnd()) {
            ShortcutOwner owner;
            QString context, contextName;
            QList<int> keys, defaults;
            list.beginStructure();
            // Fields are read by position, so the context and the keys are taken out as well
            // although nobody uses them.
            list >> owner.action >> owner.actionName >> owner.component >> owner.componentName >> context >> contextName
                >> keys >> defaults;
            list.endStructure();
            owners << owner;
        }
        list.endArray();
        return owners;
    }

    QStringList ourActions() override
    {
        // The method takes an action id, which is a list of strings, and only its component part
        // is filled in here.
        const QDBusMessage reply = accel(QStringLiteral("allActionsForComponent"), {QStringList{component}});
        QStringList actions;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return actions;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QStringList actionId;
            list >> actionId;
            // An id starts with the component and then the action, so the action is at index 1. A
            // shorter id names no action and is skipped.
            if (actionId.size() > 1)
                actions << actionId.at(1);
        }
        list.endArray();
        return actions;
    }

    bool bind(const QString &action, const QString &friendlyName, int qtKey) override
    {
        const QStringList id{component, action, componentName, friendlyName};
        // The action is registered before it is given a key. This reply is ignored, since the one
        // to setShortcut decides.
        accel(QStringLiteral("doRegister"), {id});
        const QDBusMessage reply = accel(QStringLiteral("setShortcut"),
                                         {id, QVariant::fromValue(QList<int>{qtKey}), kSetPresent | kNoAutoloading});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        // The answer lists the keys the action really got, so a reply alone is no success: if
        // qtKey is not in the list, the key was not granted.
        const QList<int> granted = qdbus_cast<QList<int>>(reply.arguments().first());
        return granted.contains(qtKey);
    }

    void deactivate(const QString &action) override
    {
        accel(QStringLiteral("setInactive"), {QStringList{component, action, componentName, QString()}});
    }

    // Takes the component and the action as two separate strings, unlike setInactive, which takes
    // one id list.
    void unregister(const QString &action) override { accel(QStringLiteral("unregister"), {component, action}); }

    bool watchPresses(std::function<void(const QString &)> pressed) override
    {
        // When already listening, only the callback is replaced. If connecting fails the receiver
        // is dropped, so that the next call connects afresh instead of taking it for a working
        // one.
        if (!m_presses) {
            m_presses = std::make_unique<PressReceiver>();
            if (!m_bus.connect(kAccelService, QStringLiteral("/component/") + component, kComponentInterface,
                               QStringLiteral("globalShortcutPressed"), m_presses.get(),
                               SLOT(globalShortcutPressed(QString, QString, qlonglong)))) {
                m_presses.reset();
                return false;
            }
        }
        m_presses->pressed = std::move(pressed);
        return true;
    }

    void stopWatchingPresses() override
    {
        if (!m_presses)
            return;
        // These arguments must mirror those in watchPresses, or the connection is not found.
        m_bus.disconnect(kAccelService, QStringLiteral("/component/") + component, kComponentInterface,
                         QStringLiteral("globalShortcutPressed"), m_presses.get(),
                         SLOT(globalShortcutPressed(QString, QString, qlonglong)));
        m_presses.reset();
    }

private:
    QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
                      const QList<QVariant> &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        // Block waits without running an event loop, so script calls and key presses are not
        // handled in the middle of a request.
        return m_bus.call(message, QDBus::Block, kTimeoutMs);
    }

    QDBusMessage accel(const QString &method, const QList<QVariant> &arguments)
    {
        return call(kAccelService, kAccelPath, kAccelInterface, method, arguments);
    }

    // Declared first and so destroyed last, after the watchers and receivers that were set up on
    // it.
    QDBusConnection m_bus;
    std::function<void(const QString &)> m_log;
    std::unique_ptr<ScriptObject> m_script;
    std::unique_ptr<PressReceiver> m_presses;
    std::vector<std::unique_ptr<QDBusServiceWatcher>> m_watchers;
};

} // namespace

// Returns an object even when there is no session bus; the calls made on it then fail one by one.
std::unique_ptr<KdeBus> createSessionBus(std::function<void(const QString &)> log)
{
    return std::make_unique<SessionBus>(std::move(log));
}

Watchdog::BusCall unregisterCall(const QString &action)
{
    // Must stay the same call as SessionBus::unregister, with the two strings as separate
    // arguments.
    return {kAccelService, kAccelPath, kAccelInterface, QStringLiteral("unregister"), {component, action}};
}

} // namespace vexlo::kde

#include "KdeDBus.moc"
