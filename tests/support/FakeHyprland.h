// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDir>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vexlo::test {

// A stand-in for Hyprland's two sockets, served from a thread of its own
// (the code under test waits for replies on the main thread), laid out as
// Hyprland lays them out: RUNTIME/hypr/SIGNATURE/.socket.sock answers one
// request per connection and closes it, .socket2.sock writes "name>>data"
// lines. Its replies follow the shapes of the releases' own code (the
// requests' handlers in src/debug/HyprCtl.cpp, the events' posts), one
// function per request below. It keeps the bindings and window rules that
// requests make, so that "binds" lists them as Hyprland would, and records
// every request. It refuses what the release refuses: a binding, a window
// rule or a dispatch it does not parse answers with Hyprland's error, not
// "ok" (HyprCtl.cpp's keyword, eval and dispatch requests, handleBind and
// handleWindowrule in the configuration manager of hyprland.conf, hl.bind,
// hl.unbind and hl.window_rule in that of hyprland.lua).
class FakeHyprland {
public:
    // The release whose formats it follows. 0.53 rewrote the window rules;
    // 0.56.0 wrote "j/binds" with its fields out of order (invalid JSON),
    // and 0.56.1 mended it.
    enum class Release { V0_51, V0_53, V0_55, V0_56_0, V0_56_1, V0_56_2 };
    // An answer to a request instead of the ordinary one: raw bytes, an
    // empty array to leave the connection open without a word, or nothing
    // for the ordinary answer.
    using Answer = std::function<std::optional<QByteArray>(const QByteArray &request)>;

    // A window that the fake reports in "j/clients" and finds for move and resize dispatches.
    // Nothing here changes it afterwards: a dispatch that moves it is recorded and answered, but
    // x, y, width and height stay as the test set them.
    struct Window {
        quint64 address = 0;
        pid_t pid = 0;
        QString windowClass;
        QString title;
        int x = 0, y = 0, width = 0, height = 0;
        // 0 marks the active window: activeWindowReply takes the first entry with 0. As 0 is also
        // the default, a test with several windows has to number the others.
        int focusHistory = 0;
    };
    // One binding, from either kind of configuration. With parseKey either key or keycode is set
    // and the other keeps its default, so two bindings are on the same keys when modmask, key and
    // keycode all agree, which is how "unbind" compares them.
    struct Binding {
        quint32 modmask = 0;
        QString submap;
        QString key;
        // 0 stands for a binding that has no key code.
        int keycode = 0;
        bool mouse = false;
        QString description;
        QString dispatcher;
        QString arg;
        QString displayKey; // what hl.bind was given, for hl.unbind
        bool fromRequest = false; // made over the socket: a reload drops it
    };
    // A window rule Hyprland holds: its fields as they were given (the
    // effect first, then the matches, before 0.53), and its name where it
    // has one.
    struct Rule {
        // Empty for a nameless rule. The old "unset" passes over rules that have a name.
        QString name;
        // Each entry is one text, the field's name and its value with a space between, such as
        // "match:class foo". An effect before 0.53 may be a single word. setField finds an entry
        // by its first word.
        QStringList fields;
        // A rule switched off stays in the list with its fields, so that it can be switched on
        // again; rules() leaves it out meanwhile.
        bool enabled = true;
    };

    // Both sockets listen before the constructor returns, so a test may connect at once: a
    // connection made before the thread gets to it waits in the socket's backlog.
    explicit FakeHyprland(Release release = Release::V0_56_2, bool lua = false,
                          const QString &signature = QStringLiteral("a1b2c3_1760000000_42"))
        : m_release(release)
        , m_lua(lua)
        , m_signature(signature)
    {
        const QString folder = m_runtime.path() + QStringLiteral("/hypr/") + signature;
        // bind makes the socket file but not the folders above it, so these have to exist first.
        QDir().mkpath(folder);
        m_requestPath = folder + QStringLiteral("/.socket.sock");
        m_eventPath = folder + QStringLiteral("/.socket2.sock");
        m_requests = listen(m_requestPath);
        m_events = listen(m_eventPath);
        (void)!::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK);
        // The thread comes last, since serve() uses the two sockets and the wake pipe without a
        // lock and expects them to be open. The pipe does not block, which is what lets serve()
        // empty it by reading until a read fails.
        m_thread = std::thread([this] { serve(); });
    }

    // Ends the thread first and closes descriptors after that, because serve() polls and reads
    // them for as long as it runs. Connections left without an answer are closed here too, so
    // their clients see the end at this point.
    ~FakeHyprland()
    {
        // Set before the wake, so that the thread finds it when poll returns. Without the wake the
        // loop could sit in poll for up to a second more.
        m_stop = true;
        wake();
        m_thread.join();
        // No lock is needed from here on: the thread has been joined, and it was the one that
        // changed both lists.
        for (int fd : m_eventClients)
            ::close(fd);
        for (int fd : m_hung)
            ::close(fd);
        ::close(m_requests);
        ::close(m_events);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    // The paths and the signature are fixed once the constructor has run, so these four read them
    // without the lock.
    QString runtimeFolder() const { return m_runtime.path(); }
    QString signature() const { return m_signature; }
    QString requestSocket() const { return m_requestPath; }
    QString eventSocket() const { return m_eventPath; }

    // The answer function runs on the serving thread while m_mutex is held, so it must not call
    // methods of this object that lock, such as commands() or setWindows(): it would wait for
    // itself. It is given the whole request, a batch not yet split. What it answers itself never
    // reaches handle() and so appears in neither commands() nor requests(). An empty function
    // brings the ordinary answers back.
    void setAnswer(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }
    // Replaces the whole list. Move and resize dispatches are refused for an address that is not
    // in it.
    void setWindows(std::vector<Window> windows)
    {
        std::lock_guard lock(m_mutex);
        m_windows = std::move(windows);
    }
    // Bindings of the user's configuration.
    void addUserBinding(Binding binding)
    {
        std::lock_guard lock(m_mutex);
        // fromRequest is kept as the caller gave it, false by default, and that is what lets the
        // binding outlive a reload.
        m_bindings.push_back(std::move(binding));
    }
    // Gives a copy, since the serving thread may change the list as soon as the lock is released.
    std::vector<Binding> bindings() const
    {
        std::lock_guard lock(m_mutex);
        return m_bindings;
    }
    // The requests that changed something or moved a window, in order
    // ("j/..." reads and plain "binds" left out), each batch split up.
    QStringList commands() const
    {
        std::lock_guard lock(m_mutex);
        // handle() notes a request here before it carries it out, so refused and unknown ones are
        // listed as well. To learn whether a binding or rule took effect, look at bindings() or
        // rules().
        return m_commands;
    }
    // Reads are included, and a batch appears as its parts, each trimmed, without the "[[BATCH]]"
    // in front.
    QStringList requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_allRequests;
    }
    // Forgets the record alone: bindings, rules and windows stay. Useful between the setup of a
    // test and the part it checks.
    void clearCommands()
    {
        std::lock_guard lock(m_mutex);
        m_commands.clear();
        m_allRequests.clear();
    }
    // Goes up once the serving thread has accepted a connection, which may be a little after the
    // client's connect succeeded. A test should wait for it before it emits an event, as an event
    // sent earlier can miss the new client.
    int eventClients() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_eventClients.size());
    }

    // An event as Hyprland posts it: the data's newlines become spaces and
    // it is cut at 1 KiB.
    void emitEvent(const QString &name, const QString &data)
    {
        // The cut counts bytes of the data alone, after the conversion to UTF-8, so a character of
        // several bytes can be split. With the name "activewindow" and 2000 ASCII letters the line
        // sent has 12 + 2 + 1024 + 1 = 1039 bytes.
        QByteArray bytes = data.toUtf8().left(1024);
        // A newline ends an event, so one within the data would make the reader see two lines.
        bytes.replace('\n', ' ');
        sendEvents(name.toUtf8() + ">>" + bytes + '\n');
    }
    // Queues raw bytes for the clients connected when the thread sends them, and returns before
    // that happens. Nothing is added or cut, so a test can send half a line, or several lines at
    // once, to try the reader's buffering.
    void sendEvents(const QByteArray &bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            m_outgoing.push_back(bytes);
        }
        // Comes after the bytes are queued, so that the thread finds them when it wakes; otherwise
        // they could lie there until poll's timeout of 1000 ms.
        wake();
    }
    // How a reload goes: the configuration read anew (every binding and
    // rule made over the socket dropped); a hyprland.lua that does not load
    // (Hyprland checks it before clearing anything, keeps everything and
    // says it reloaded all the same); or "hyprctl reload full-reset", which
    // from 0.56.0 picks hyprland.lua or hyprland.conf afresh.
    enum class Reload { Reads, LuaFailsToLoad, FullResetToLua, FullResetToConf };
    void reloadConfiguration(Reload how = Reload::Reads)
    {
        {
            // The lock ends with this block, before emitEvent: sendEvents takes the same mutex,
            // which a thread cannot lock twice.
            std::lock_guard lock(m_mutex);
            // The switch comes before the clearing below, and later requests are judged by the new
            // configuration: after FullResetToLua, "keyword" is refused and "eval" works.
            if (how == Reload::FullResetToLua || how == Reload::FullResetToConf)
                m_lua = how == Reload::FullResetToLua;
            // LuaFailsToLoad means something only while hyprland.lua is in use; with hyprland.conf
            // it clears like an ordinary reload.
            if (!(how == Reload::LuaFailsToLoad && m_lua)) {
                // Bindings of the user's configuration stay, as reading it again would bring them
                // back. Rules have no such mark and all go, since requests are the one way they
                // are made here.
                std::erase_if(m_bindings, [](const Binding &b) { return b.fromRequest; });
                m_rules.clear();
            }
        }
        // Sent whatever became of the configuration, so a client that made bindings learns from
        // "configreloaded>>" that it has to look whether they are still there.
        emitEvent(QStringLiteral("configreloaded"), {});
    }
    // The rules that apply, each as its fields joined by ", " (named ones
    // after "NAME: ").
    QStringList rules() const
    {
        std::lock_guard lock(m_mutex);
        QStringList texts;
        for (const Rule &rule : m_rules) {
            // A rule named "clip" with two fields reads "clip: match:class foo, float on"; a
            // nameless one starts with its first field.
            if (rule.enabled)
                texts << (rule.name.isEmpty() ? QString() : rule.name + QStringLiteral(": ")) + rule.fields.join(QStringLiteral(", "));
        }
        return texts;
    }

    // Closes the event connections, as Hyprland does with a client that
    // fell 64 events behind, or when it exits.
    void dropEventClients()
    {
        // The closing is left to the serving thread, so it may happen after this returns;
        // eventClients() falls to 0 when it is done. Events still queued then are thrown away,
        // because serve() drops the clients before it sends.
        m_dropEvents = true;
        wake();
    }

private:
    // Gives back a listening descriptor that the caller has to close. The calls inside are written
    // with "::" because this class has a listen and a bind of its own. The socket blocks, so
    // serve() accepts from it only after poll has reported a connection.
    static int listen(const QString &path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path.toLocal8Bit();
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        ::listen(fd, 16);
        return fd;
    }

    // Makes serve()'s poll return by putting a byte into the pipe it watches. It needs no lock and
    // does not block. Should the pipe be full the write fails, which does no harm: a full pipe
    // wakes poll just as well.
    void wake() { (void)!::write(m_wake[1], "x", 1); }

    QByteArray versionReply() const
    {
        // Every release of this range writes "version"; the tag carries the
        // git description.
        const char *version = "0.56.2";
        // The text set above serves for V0_56_2. A new release needs a case here, or it would
        // report itself as 0.56.2.
        switch (m_release) {
        case Release::V0_51: version = "0.51.1"; break;
        case Release::V0_53: version = "0.53.3"; break;
        case Release::V0_55: version = "0.55.4"; break;
        case Release::V0_56_0: version = "0.56.0"; break;
        case Release::V0_56_1: version = "0.56.1"; break;
        case Release::V0_56_2: break;
        }
        // QString::arg fills both places marked %1 with one call, so version and tag agree: V0_53
        // gives "0.53.3" and "v0.53.3".
        return QStringLiteral(R"({"branch": "", "commit": "6ffae9c5a", "version": "%1", "dirty": false,)"
                              R"( "commit_message": "version: bump", "commit_date": "Tue Aug 5 2025", "tag": "v%1",)"
                              R"( "commits": "6800", "buildAquamarine": "0.9.5", "buildHyprlang": "0.6.4",)"
                              R"( "buildHyprutils": "0.10.0", "buildHyprcursor": "0.1.13", "buildHyprgraphics": "0.2.0",)"
                              R"( "abiHash": "6ffae9c5a", "flags": []})")
            .arg(QLatin1String(version))
            .toUtf8();
    }

    QByteArray statusReply() const
    {
        // Releases before 0.55 do not know the request, so from them a client cannot learn in this
        // way which configuration is in use.
        if (m_release == Release::V0_51 || m_release == Release::V0_53)
            return "unknown request";
        return QStringLiteral("\n{\n    \"configProvider\": \"%1\",\n    \"backend\": \"drm\"\n}\n")
            .arg(m_lua ? QStringLiteral("lua") : QStringLiteral("hyprlang"))
            .toUtf8();
    }

    // For text between quotes in JSON. Backslashes have to be doubled first: the other way round,
    // the backslash just put before a quote would be doubled too, and the quote would end the
    // string early.
    static QString escape(QString text)
    {
        return text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    }

    // One object with a comma after it. Both callers take the last comma off, so a change to the
    // end of this text has to keep it as the final character.
    QByteArray windowJson(const Window &w) const
    {
        // Each arg call fills the lowest numbers left, so the calls below must stay in the order
        // of the numbers. The address is written in base 16: 500 becomes "0x1f4", the form in
        // which hasWindow reads it back. Class and title serve for the initial ones as well.
        return QStringLiteral(R"({
    "address": "0x%1",
    "mapped": true,
    "hidden": false,
    "at": [%2, %3],
    "size": [%4, %5],
    "workspace": {
        "id": 1,
        "name": "1"
    },
    "floating": false,
    "monitor": 0,
    "class": "%6",
    "title": "%7",
    "initialClass": "%6",
    "initialTitle": "%7",
    "pid": %8,
    "xwayland": false,
    "pinned": false,
    "fullscreen": 0,
    "fullscreenClient": 0,
    "grouped": [],
    "tags": [],
    "swallowing": "0x0",
    "focusHistoryID": %9
},)")
            .arg(w.address, 0, 16)
            .arg(w.x)
            .arg(w.y)
            .arg(w.width)
            .arg(w.height)
            .arg(escape(w.windowClass), escape(w.title))
            .arg(w.pid)
            .arg(w.focusHistory)
            .toUtf8();
    }

    // Like the other replies, this reads shared lists without locking: serveRequest holds m_mutex
    // around the whole answer.
    QByteArray clientsReply() const
    {
        QByteArray reply = "[";
        for (const Window &w : m_windows)
            reply += windowJson(w);
        // Takes off the comma after the last window. With no windows the reply is just "[" here
        // and becomes "[]".
        if (reply.endsWith(','))
            reply.chop(1);
        return reply + "]";
    }

    QByteArray activeWindowReply() const
    {
        for (const Window &w : m_windows) {
            // With several windows at 0 the first in the list wins; with none the reply is an
            // empty object.
            if (w.focusHistory == 0) {
                QByteArray reply = windowJson(w);
                reply.chop(1); // as Hyprland does: the trailing comma
                return reply;
            }
        }
        return "{}";
    }

    QByteArray bindsJson() const
    {
        QByteArray reply = "[";
        for (const Binding &b : m_bindings) {
            // A Binding keeps no record of the flags it was made with, so these are filled in from
            // what it has: "repeat" is true for a binding made by a request and false for one of
            // the user's, whichever flags were given.
            const QString flags = QStringLiteral(R"("locked": false, "mouse": %1, "release": false, "repeat": %2,)"
                                                 R"( "longPress": false, "non_consuming": false,)")
                                      .arg(b.mouse ? "true" : "false", b.fromRequest ? "true" : "false");
            const QString hasDescription = b.description.isEmpty() ? QStringLiteral("false") : QStringLiteral("true");
            // For modmask 64, key "V", keycode 0 and the description "Paste" this writes
            // "modmask": true, "submap": "64", "keycode": V, "catch_all": 0 and
            // "allow_input_capture": Paste. The dispatcher and its argument are where they belong.
            // A strict JSON parser refuses the bare V, so a client has to fall back on something
            // else, such as plain "binds".
            if (m_release == Release::V0_56_0) {
                // The values in the order 0.56.0 hands them to its format,
                // which is not the order of its field names: the key lands
                // unquoted under "keycode", the description under
                // "allow_input_capture".
                reply += QStringLiteral(R"({%1 "auto_consuming": false, "has_description": false, "modmask": %2,)"
                                        R"( "submap": "%3", "submap_universal": "%4", "key": "false", "keycode": %5,)"
                                        R"( "catch_all": %6, "description": "false", "allow_input_capture": %7,)"
                                        R"( "dispatcher": "%8", "arg": "%9"},)")
                             .arg(flags, hasDescription)
                             .arg(b.modmask)
                             .arg(escape(b.submap), escape(b.key))
                             .arg(b.keycode)
                             .arg(escape(b.description), escape(b.dispatcher), escape(b.arg))
                             .toUtf8();
                continue;
            }
            // The binding of the example above comes out here as "modmask": 64, "key": "V",
            // "keycode": 0 and "description": "Paste". One made by hl.bind with a key code shows
            // an empty key and keycode 0; displayKey is not used in this form.
            reply += QStringLiteral(R"({%1 "has_description": %2, "modmask": %3, "submap": "%4", "key": "%5",)"
                                    R"( "keycode": %6, "catch_all": false, "description": "%7", "dispatcher": "%8",)"
                                    R"( "arg": "%9"},)")
                         .arg(flags, hasDescription)
                         .arg(b.modmask)
                         .arg(escape(b.submap), escape(b.key))
                         .arg(b.keycode)
                         .arg(escape(b.description), escape(b.dispatcher), escape(b.arg))
                         .toUtf8();
        }
        if (reply.endsWith(','))
            reply.chop(1);
        return reply + "]";
    }

    // The plain "binds" reply: a head line, one indented line for each field, then an empty line
    // that ends the block. Values are written without escaping. With no bindings the reply is
    // empty.
    QByteArray bindsText() const
    {
        QByteArray reply;
        // The letters after "bind" in the head line are made from the binding: "bindd" for one
        // with a description, "bindm" for a mouse binding, "bindmd" for both.
        for (const Binding &b : m_bindings) {
            // A binding without a key of its own (a Lua one by key code)
            // shows what hl.bind was given.
            reply += QStringLiteral("bind%1%2\n\tmodmask: %3\n\tsubmap: %4\n\tkey: %5\n\tkeycode: %6\n\tcatchall: false\n"
                                    "\tdescription: %7\n\tdispatcher: %8\n\targ: %9\n\n")
                         .arg(b.mouse ? "m" : "", b.description.isEmpty() ? "" : "d")
                         .arg(b.modmask)
                         .arg(b.submap, b.key.isEmpty() ? b.displayKey : b.key)
                         .arg(b.keycode)
                         .arg(b.description, b.dispatcher, b.arg)
                         .toUtf8();
        }
        return reply;
    }

    // Shift is bit 1, Ctrl 4, Alt 8 and Super 64. "SUPER SHIFT" gives 64 + 1 = 65, and so does
    // "super_shift", as neither case nor what stands between the names matters. Text without a
    // known name gives 0, the same as no modifier at all; validMods tells these two apart.
    static quint32 modmask(const QString &mods)
    {
        // Hyprland looks for the names anywhere in the text.
        const QString upper = mods.toUpper();
        quint32 mask = 0;
        if (upper.contains(QLatin1String("SHIFT")))
            mask |= 1;
        if (upper.contains(QLatin1String("CTRL")) || upper.contains(QLatin1String("CONTROL")))
            mask |= 4;
        if (upper.contains(QLatin1String("ALT")))
            mask |= 8;
        if (upper.contains(QLatin1String("SUPER")))
            mask |= 64;
        return mask;
    }

    // "code:38" sets keycode 38 and leaves key empty; any other text is kept as the key, its case
    // included. The binding passed in should be new, as the field not concerned is left alone.
    static void parseKey(const QString &text, Binding &binding)
    {
        if (text.startsWith(QLatin1String("code:")))
            binding.keycode = text.mid(5).toInt();
        else
            binding.key = text;
    }

    // One request of a batch, as the handlers answer it.
    QByteArray handle(const QString &request)
    {
        // Runs with m_mutex held, on the serving thread. Reads are compared whole and return
        // before m_commands is touched; whatever gets past them counts as a command.
        m_allRequests << request;
        if (request == QLatin1String("j/version"))
            return versionReply();
        if (request == QLatin1String("j/status"))
            return statusReply();
        if (request == QLatin1String("j/clients"))
            return clientsReply();
        if (request == QLatin1String("j/activewindow"))
            return activeWindowReply();
        if (request == QLatin1String("j/binds"))
            return bindsJson();
        if (request == QLatin1String("binds"))
            return bindsText();
        m_commands << request;
        if (request.startsWith(QLatin1String("keyword ")))
            return keyword(request).toUtf8();
        if (request.startsWith(QLatin1String("eval "))) {
            // The counterpart of the check in keyword(): at any moment just one of "keyword" and
            // "eval" can change bindings and rules, depending on the configuration in use.
            if (!m_lua)
                return "eval is only supported with the lua config manager";
            return eval(request.mid(5)).toUtf8();
        }
        if (request.startsWith(QLatin1String("dispatch ")))
            return dispatch(request.mid(9)).toUtf8();
        return "unknown request";
    }

    // The releases of the enumeration other than V0_51 have the rewritten window rules.
    bool rulesOf053() const { return m_release != Release::V0_51; }

    // hyprctl's "keyword": the command up to the first space, the value
    // after it, parsed as a line of hyprland.conf.
    QString keyword(const QString &request)
    {
        if (m_lua)
            return QStringLiteral("keyword can't work with non-legacy parsers. Use eval.");
        // Takes "keyword" off. From "keyword bindd SUPER,V,Paste,exec,foo" the command is then
        // "bindd" and the value "SUPER,V,Paste,exec,foo"; spaces within the value are kept.
        const QString rest = request.section(QLatin1Char(' '), 1);
        // A command with no value has no second space and is refused here, before it is looked at.
        if (!rest.contains(QLatin1Char(' ')))
            return QStringLiteral("Invalid input: command and value not properly formatted");
        const QString command = rest.section(QLatin1Char(' '), 0, 0);
        const QString value = rest.section(QLatin1Char(' '), 1);
        // A prefix, since the flags follow directly, as in "bindd" or "bindel". "unbind" does not
        // begin with it and has its own branch.
        if (command.startsWith(QLatin1String("bind")))
            return bind(command, value);
        if (command == QLatin1String("unbind")) {
            // Only the first two fields count. Missing ones read as empty text, so they stand for
            // no modifier and no key. The user's own bindings on the same keys go as well, and the
            // answer is "ok" even when nothing matched.
            const QStringList args = varList(value, 0);
            Binding keys;
            keys.modmask = modmask(args.value(0));
            parseKey(args.value(1), keys);
            // Every binding on those keys, in every submap.
            std::erase_if(m_bindings, [&keys](const Binding &b) {
                return b.modmask == keys.modmask && b.key == keys.key && b.keycode == keys.keycode;
            });
            return QStringLiteral("ok");
        }
        // The same keyword has two grammars: from 0.53 "FIELD VALUE" pairs, before that an effect
        // followed by matches.
        if (command == QLatin1String("windowrule"))
            return rulesOf053() ? windowRule(value) : oldWindowRule(value);
        if (command.startsWith(QLatin1String("windowrule[")))
            return namedRuleField(command, value);
        // Other keywords, such as an option being set, are accepted without effect. They can still
        // be seen in commands().
        return QStringLiteral("ok");
    }

    // CVarList: split at commas (the last of `count` fields takes the
    // rest), each trimmed.
    static QStringList varList(const QString &value, int count)
    {
        // With a count of 4, "SUPER, V, exec, a, b" gives "SUPER", "V", "exec" and "a, b", so a
        // command keeps its commas. A count of 0 splits at each comma. Empty text gives one empty
        // field, not an empty list.
        QStringList fields;
        QString rest = value;
        while (true) {
            const qsizetype comma = rest.indexOf(QLatin1Char(','));
            // When count - 1 fields have been taken, what is left becomes the last one whole,
            // commas and all.
            if (comma < 0 || (count > 0 && fields.size() == count - 1)) {
                fields << rest.trimmed();
                return fields;
            }
            fields << rest.left(comma).trimmed();
            rest = rest.mid(comma + 1);
        }
    }

    // An empty modifier field is allowed and means the bare key. Text that names no known
    // modifier, such as "SUPR", is an error instead of silently binding the bare key.
    static bool validMods(const QString &mods)
    {
        return modmask(mods) != 0 || mods.trimmed().isEmpty();
    }

    // handleBind: flags after "bind", then MODS,KEY[,DESCRIPTION],DISPATCHER,ARG.
    QString bind(const QString &command, const QString &value)
    {
        // The flags each release knows: "u" from 0.53, "a" and "k" from
        // 0.55, "x" from 0.56.
        QString known = QStringLiteral("lremntisodpcg");
        // The comparisons rely on the enumerators standing in the order of the releases; a new one
        // has to go in its proper place.
        if (m_release >= Release::V0_53)
            known += QLatin1Char('u');
        if (m_release >= Release::V0_55)
            known += QStringLiteral("ak");
        if (m_release >= Release::V0_56_0)
            known += QLatin1Char('x');
        const QString flags = command.mid(4);
        // One unknown flag refuses the whole binding, so a client that uses a newer flag gets no
        // binding at all from an older release.
        for (const QChar flag : flags) {
            if (!known.contains(flag))
                return QStringLiteral("bind: invalid flag");
        }
        const bool repeat = flags.contains(QLatin1Char('e'));
        const bool described = flags.contains(QLatin1Char('d'));
        if ((flags.contains(QLatin1Char('r')) || flags.contains(QLatin1Char('o'))) && repeat)
            return QStringLiteral("flags e is mutually exclusive with r and o");
        // A description adds a field before the dispatcher, so the limit rises with it and commas
        // in the argument still survive.
        const QStringList args = varList(value, described ? 5 : 4);
        // Three fields are enough: "SUPER,V,killactive" has no argument. A "bindd" with three
        // passes here, but its dispatcher would be the fourth field, which reads as empty and is
        // refused below.
        if (args.size() < 3)
            return QStringLiteral("bind: too few args");
        if (args.size() > (described ? 5 : 4))
            return QStringLiteral("bind: too many args");
        // The fields are numbered from 0: the dispatcher is field 2, or field 3 with a description
        // in front of it. It is lowered before the comparison and stored that way, so "Exec" is
        // listed as "exec".
        const QString handler = args.value(described ? 3 : 2).toLower();
        if (!dispatchers().contains(handler))
            return QStringLiteral("Invalid dispatcher, requested \"%1\" does not exist").arg(handler);
        // Checked after the dispatcher, so a line with both wrong answers with the dispatcher's
        // error.
        if (!validMods(args[0]))
            return QStringLiteral("Invalid mod, requested mod \"%1\" is not a valid mod.").arg(args[0]);
        Binding binding;
        binding.modmask = modmask(args[0]);
        parseKey(args[1], binding);
        binding.description = described ? args[2] : QString();
        binding.dispatcher = handler;
        binding.arg = args.value(described ? 4 : 3);
        binding.fromRequest = true;
        // Nothing is replaced: the same line sent twice gives two bindings, both listed, and one
        // "unbind" removes both.
        m_bindings.push_back(binding);
        return QStringLiteral("ok");
    }

    // The dispatchers that bind() and dispatch() accept under hyprland.conf. A name the code under
    // test starts to use has to be added here, or both refuse it.
    static QStringList dispatchers()
    {
        return {QStringLiteral("exec"), QStringLiteral("killactive"), QStringLiteral("cyclenext"),
                QStringLiteral("movewindowpixel"), QStringLiteral("resizewindowpixel"), QStringLiteral("pin"),
                QStringLiteral("event"), QStringLiteral("global"), QStringLiteral("submap"), QStringLiteral("pass"),
                QStringLiteral("sendshortcut"), QStringLiteral("focuswindow"), QStringLiteral("setprop")};
    }

    // Before 0.53 (handleWindowRule): "EFFECT, MATCHES", each match found by
    // its name anywhere in the text; "unset" takes away every rule whose
    // class and title are those given.
    QString oldWindowRule(const QString &value)
    {
        // "float, class:^(foo)$, title:^(bar)$" splits into the effect "float" and the matches
        // after the first comma.
        const QString effect = value.section(QLatin1Char(','), 0, 0).trimmed();
        const QString rest = value.section(QLatin1Char(','), 1);
        // Effects that have to be the whole text: "float" passes and "float on" does not.
        static const QStringList exact{"float", "fullscreen", "maximize", "noinitialfocus", "pin", "stayfocused",
                                       "tile", "renderunfocused", "persistentsize"};
        // Effects known by how they begin, so that a value may follow, as in "size 400 300".
        static const QStringList prefixes{"animation", "bordercolor", "bordersize", "center", "content",
                                          "fullscreenstate", "group", "idleinhibit", "maxsize", "minsize",
                                          "monitor", "move", "noclosefor", "opacity", "plugin:", "prop",
                                          "pseudo", "rounding", "roundingpower", "scrollmouse", "scrolltouchpad",
                                          "size", "suppressevent", "tag", "workspace", "xray", "novrr"};
        // Effects compared by their first word alone; what comes after the space is not looked at.
        static const QStringList properties{"allowsinput", "dimaround", "decorate", "focusonactivate",
                                            "keepaspectratio", "nearestneighbor", "noanim", "noblur", "noborder",
                                            "nodim", "nofocus", "nomaxsize", "norounding", "noshadow",
                                            "noshortcutsinhibit", "opaque", "forcergbx", "syncfullscreen", "novrr",
                                            "immediate", "xray", "nofollowmouse", "noscreenshare", "rounding",
                                            "bordersize"};
        const bool valid = exact.contains(effect) || properties.contains(effect.section(QLatin1Char(' '), 0, 0))
            || std::any_of(prefixes.begin(), prefixes.end(), [&](const QString &p) { return effect.startsWith(p); });
        // "unset" is no effect but takes the same path through the matches, since it needs them to
        // know what to remove.
        if (!valid && effect != QLatin1String("unset"))
            return QStringLiteral("Invalid rulev2 found: ") + effect;
        static const QStringList matches{"tag:", "title:", "class:", "initialTitle:", "initialClass:", "xwayland:",
                                         "floating:", "fullscreen:", "pinned:", "focus:", "fullscreenstate:",
                                         "onworkspace:", "content:", "xdgTag:", "group:", "workspace:"};
        QStringList found;
        for (const QString &field : rest.split(QLatin1Char(','))) {
            const QString trimmed = field.trimmed();
            if (std::none_of(matches.begin(), matches.end(), [&](const QString &m) { return trimmed.startsWith(m); }))
                continue;
            found << trimmed;
        }
        // A rule has to name at least one match. This holds for "unset" too; without it an empty
        // list of matches would fit each nameless rule and remove them all.
        if (found.isEmpty())
            return QStringLiteral("Invalid rulev2 syntax: ") + rest;
        if (effect == QLatin1String("unset")) {
            // A rule goes when it holds each of the given matches, whatever its effect and
            // whatever further matches it has. "unset, class:foo" removes "float, class:foo" and
            // also "pin, class:foo, title:bar". The texts have to be equal, not merely alike as
            // patterns.
            std::erase_if(m_rules, [&found](const Rule &r) {
                return r.name.isEmpty() && std::all_of(found.begin(), found.end(), [&r](const QString &f) { return r.fields.contains(f); });
            });
            return QStringLiteral("ok");
        }
        // The effect goes first and then the matches in the order given; rules() shows them that
        // way.
        m_rules.push_back({QString(), QStringList{effect} + found});
        return QStringLiteral("ok");
    }

    // Names without the "match:" in front. The callers for hyprland.conf strip it before they look
    // here; in Lua the names are the keys of the "match" table.
    static QStringList matchProperties()
    {
        return {"class", "title", "initial_class", "initial_title", "float", "tag", "xwayland", "fullscreen", "pin",
                "focus", "group", "modal", "fullscreen_state_internal", "fullscreen_state_client", "workspace",
                "content", "xdg_tag", "namespace"};
    }
    // The effects of the release's rules: 0.53's, and from 0.55 two more,
    // from 0.56 two more again.
    QStringList effects() const
    {
        // Starts from 0.53's list and adds to it, so an effect that a client uses too early is
        // refused by the older releases.
        QStringList all = effectsOf053();
        if (m_release >= Release::V0_55)
            all << "scrolling_width" << "confine_pointer";
        if (m_release >= Release::V0_56_0)
            all << "no_auto_hdr" << "tonemap";
        return all;
    }
    // These are written with underscores where the older rules had none: "no_blur" here, "noblur"
    // in oldWindowRule.
    static QStringList effectsOf053()
    {
        return {"float", "tile", "fullscreen", "maximize", "fullscreen_state", "move", "size", "center", "pseudo",
                "monitor", "workspace", "no_initial_focus", "pin", "group", "suppress_event", "content",
                "no_close_for", "rounding", "rounding_power", "persistent_size", "animation", "border_color",
                "idle_inhibit", "opacity", "tag", "max_size", "min_size", "border_size", "allows_input",
                "dim_around", "decorate", "focus_on_activate", "keep_aspect_ratio", "nearest_neighbor", "no_anim",
                "no_blur", "no_dim", "no_focus", "no_follow_mouse", "no_max_size", "no_shadow",
                "no_shortcuts_inhibit", "opaque", "force_rgbx", "sync_fullscreen", "immediate", "xray",
                "render_unfocused", "no_screen_share", "no_vrr", "scroll_mouse", "scroll_touchpad", "stay_focused"};
    }
    // Effects whose value is a number, not on or off.
    static bool numericEffect(const QString &effect)
    {
        // checkField uses this to refuse text that is no number, and luaWindowRule to tell which
        // kind of Lua value a field wants.
        return effect == QLatin1String("rounding") || effect == QLatin1String("border_size")
            || effect == QLatin1String("rounding_power") || effect == QLatin1String("no_close_for");
    }
    // Nothing means that the field is good; otherwise the text is the error to send back.
    // "rounding 10" and "match:class foo" pass, "float" lacks a value, and "rounding ten" answers
    // that it is not a number.
    std::optional<QString> checkField(const QString &field) const
    {
        const qsizetype space = field.indexOf(QLatin1Char(' '));
        if (space < 0)
            return QStringLiteral("invalid field %1: missing a value").arg(field);
        const QString first = field.left(space);
        const QString value = field.mid(space + 1);
        // The value of a match is not examined.
        if (first.startsWith(QLatin1String("match:")) && matchProperties().contains(first.mid(6)))
            return std::nullopt;
        if (!first.startsWith(QLatin1String("match:")) && effects().contains(first)) {
            bool number = false;
            value.toDouble(&number);
            // Effects that are not numeric pass with any value: "float on" and "float maybe" are
            // alike here.
            if (numericEffect(first) && !number)
                return QStringLiteral("%1 rule \"%2\" failed with: not a number").arg(first, value);
            return std::nullopt;
        }
        // The prefix is left out of the message: "match:klass foo" is reported as "invalid field
        // type klass".
        return QStringLiteral("invalid field type %1").arg(first.startsWith(QLatin1String("match:")) ? first.mid(6) : first);
    }

    // From 0.53 (handleWindowrule): "FIELD VALUE, FIELD VALUE, ...", each a
    // match ("match:class ...") or an effect ("float on"); nameless.
    QString windowRule(const QString &value)
    {
        // Fields are gathered here and the rule is stored after the last one has passed, so a line
        // with an error in it leaves no half rule behind.
        QStringList fields;
        // The split is at each comma, so a comma within a value ends the field there and the rest
        // is checked as a field of its own.
        for (const QString &field : value.split(QLatin1Char(','))) {
            if (const std::optional<QString> error = checkField(field.trimmed()))
                return *error;
            fields << field.trimmed();
        }
        m_rules.push_back({QString(), fields});
        return QStringLiteral("ok");
    }

    // From 0.53: "windowrule[NAME]:FIELD VALUE", a value of the named rule
    // (a special category of hyprlang's, made by its first value); the
    // rules are made anew from them.
    QString namedRuleField(const QString &command, const QString &value)
    {
        // "windowrule[clip]:match:class" gives the name "clip" and the field "match:class". If the
        // shape does not fit, both are empty and the field is not known.
        static const QRegularExpression shape(QStringLiteral(R"(^windowrule\[([^\]]*)\]:(.+)$)"));
        const QRegularExpressionMatch match = shape.match(command);
        const QString field = match.captured(2);
        const bool known = field == QLatin1String("enable")
            || (field.startsWith(QLatin1String("match:")) && matchProperties().contains(field.mid(6)))
            || effects().contains(field);
        // Comes before any call of namedRule, which would make the rule: a refused field must not
        // leave an empty rule behind.
        if (!rulesOf053() || !match.hasMatch() || !known)
            return QStringLiteral("config option <%1> does not exist.").arg(command);
        if (field == QLatin1String("enable")) {
            // Any value but "0" switches the rule on. If this is the first thing said about the
            // name, the rule is made here and has no fields yet.
            namedRule(match.captured(1)).enabled = value.trimmed() != QLatin1String("0");
            return QStringLiteral("ok");
        }
        // The field's name is known by now, so what can still fail is a numeric effect with
        // another kind of value. It too is checked before the rule is made.
        if (const std::optional<QString> error = checkField(field + QLatin1Char(' ') + value))
            return *error;
        setField(namedRule(match.captured(1)), field, value);
        return QStringLiteral("ok");
    }

    // Finds the rule or makes it at the end of the list. The reference points into m_rules and is
    // good until a rule is added or removed, so use it at once and do not keep it.
    Rule &namedRule(const QString &name)
    {
        const auto found = std::find_if(m_rules.begin(), m_rules.end(), [&](const Rule &r) { return r.name == name; });
        if (found != m_rules.end())
            return *found;
        m_rules.push_back({name, {}});
        return m_rules.back();
    }
    // A field given again replaces its value.
    static void setField(Rule &rule, const QString &field, const QString &value)
    {
        // Two values for "match:class" leave the second, in the place of the first, so the order
        // of the fields does not change. The name is compared as the whole first word, so "size"
        // does not replace "max_size".
        const QString text = field + QLatin1Char(' ') + value;
        for (QString &existing : rule.fields) {
            if (existing.section(QLatin1Char(' '), 0, 0) == field) {
                existing = text;
                return;
            }
        }
        rule.fields << text;
    }

    // A Lua value as the fake reads one: a string, a number, true or false,
    // or a table of key = value pairs.
    struct LuaValue {
        // A string's text is without its quotes; numbers and booleans keep their spelling. A table
        // has no text, just its fields in the order they were written.
        enum Kind { String, Number, Boolean, Table } kind = String;
        QString text;
        std::vector<std::pair<QString, LuaValue>> fields;
    };
    // Reads Lua from left to right, each method moving the position past what it took. After a
    // failure the position stays wherever reading stopped, so there is no trying again: the
    // callers give up on the whole text.
    struct LuaReader {
        QString code;
        qsizetype at = 0;
        void skip()
        {
            while (at < code.size() && code[at].isSpace())
                ++at;
        }
        // Skips spaces and takes the character if it comes next. When another one does, just the
        // spaces are gone, so the callers can ask for one character after another.
        bool take(QChar c)
        {
            skip();
            if (at < code.size() && code[at] == c) {
                ++at;
                return true;
            }
            return false;
        }
        // Dots belong to a name, so "hl.window_rule" is read in one piece and so is the number
        // "0.9". Empty when something else comes next, such as a bracket or a minus sign.
        QString name()
        {
            skip();
            const qsizetype from = at;
            while (at < code.size() && (code[at].isLetterOrNumber() || code[at] == QLatin1Char('_') || code[at] == QLatin1Char('.')))
                ++at;
            return code.mid(from, at - from);
        }
        std::optional<LuaValue> value()
        {
            skip();
            LuaValue v;
            if (take(QLatin1Char('"'))) {
                // The string ends at the very next quote; escapes are not read. Spaces after the
                // opening quote are kept, because take skips before the character and not after
                // it.
                const qsizetype end = code.indexOf(QLatin1Char('"'), at);
                if (end < 0)
                    return std::nullopt;
                v.text = code.mid(at, end - at);
                at = end + 1;
                return v;
            }
            if (take(QLatin1Char('{'))) {
                v.kind = LuaValue::Table;
                if (take(QLatin1Char('}')))
                    return v;
                // Each entry has to be key = value. A value without a key is refused, and so is a
                // comma before the closing brace, as a key has to follow it.
                do {
                    const QString key = name();
                    if (key.isEmpty() || !take(QLatin1Char('=')))
                        return std::nullopt;
                    // Calls itself for the value, which is how a table within a table is read,
                    // such as "match" in a window rule.
                    std::optional<LuaValue> field = value();
                    if (!field)
                        return std::nullopt;
                    v.fields.emplace_back(key, std::move(*field));
                } while (take(QLatin1Char(',')));
                if (!take(QLatin1Char('}')))
                    return std::nullopt;
                return v;
            }
            const QString word = name();
            if (word == QLatin1String("true") || word == QLatin1String("false")) {
                v.kind = LuaValue::Boolean;
                v.text = word;
                return v;
            }
            bool number = false;
            word.toDouble(&number);
            // Other words, nil or a variable's name for instance, are refused: the reader has
            // nothing to look them up in.
            if (!number)
                return std::nullopt;
            v.kind = LuaValue::Number;
            v.text = word;
            return v;
        }
        // NAME(ARGUMENTS) and nothing after it.
        std::optional<std::pair<QString, std::vector<LuaValue>>> call()
        {
            const QString function = name();
            if (function.isEmpty() || !take(QLatin1Char('(')))
                return std::nullopt;
            std::vector<LuaValue> arguments;
            if (!take(QLatin1Char(')'))) {
                do {
                    // The test on the next line looks at the raw text, so the spaces after a comma
                    // must be gone by then.
                    skip();
                    if (code.mid(at).startsWith(QLatin1String("hl.dsp."))) {
                        // A dispatcher made by a call: kept as its text.
                        const qsizetype from = at;
                        // Reads the inner call just to check its form and to find where it ends;
                        // what it returns is dropped. The text from its first letter up to there
                        // is kept as a string, such as hl.dsp.exec_cmd("foo").
                        if (!call())
                            return std::nullopt;
                        arguments.push_back({LuaValue::String, code.mid(from, at - from), {}});
                        // In a do loop this goes on to the condition below, so the comma after the
                        // dispatcher is still taken.
                        continue;
                    }
                    std::optional<LuaValue> argument = value();
                    if (!argument)
                        return std::nullopt;
                    arguments.push_back(std::move(*argument));
                } while (take(QLatin1Char(',')));
                if (!take(QLatin1Char(')')))
                    return std::nullopt;
            }
            // Moves past spaces at the end, so that eval can tell by the position whether anything
            // follows the call.
            skip();
            return std::pair{function, std::move(arguments)};
        }
    };
    // Null when the table has no such key. The pointer leads into the table and is good for as
    // long as the table is. If a key is given twice, the first one is found.
    static const LuaValue *field(const LuaValue &table, const QString &key)
    {
        for (const auto &[name, value] : table.fields) {
            if (name == key)
                return &value;
        }
        return nullptr;
    }

    // hl.bind's key string: modifiers first, then one key.
    static std::optional<QString> parseLuaKeys(const QString &keys, Binding &binding)
    {
        // Compared as written, in capitals: "Super" is not a modifier here and would be taken for
        // a key.
        static const QStringList mods{"SHIFT", "CAPS", "CTRL", "CONTROL", "ALT", "MOD1", "MOD2", "MOD3", "SUPER",
                                      "WIN", "LOGO", "MOD4", "META", "MOD5"};
        bool modsEnded = false;
        for (const QString &part : keys.split(QLatin1Char('+'))) {
            const QString arg = part.trimmed();
            if (mods.contains(arg)) {
                // "SUPER + SHIFT + V" gives modmask 64 + 1 = 65 and the key "V", while "SUPER + V
                // + SHIFT" is refused.
                if (modsEnded)
                    return QStringLiteral("Modifiers must come first in the list");
                binding.modmask |= modmask(arg);
                continue;
            }
            modsEnded = true;
            if (arg.startsWith(QLatin1String("code:")))
                continue; // the key code lives in the binding, shown nowhere
            // An empty part comes from a plus with nothing beside it, as in "SUPER +".
            if (arg.isEmpty() || arg.contains(QLatin1Char(' ')))
                return QStringLiteral("Unknown keysym: \"%1\"").arg(arg);
            binding.key = arg;
        }
        return std::nullopt;
    }

    // hyprctl's "eval": Lua run in the configuration's state. Errors come
    // back as "error: ..." lines.
    QString eval(const QString &code)
    {
        LuaReader reader{code};
        const auto call = reader.call();
        // The whole text has to be a single call. A second statement, or a comment after the
        // first, counts as a syntax error.
        if (!call || reader.at != code.size())
            return QStringLiteral("error: [string \"%1\"]:1: syntax error").arg(code.left(40));
        const auto &[function, arguments] = *call;
        const QString source = QStringLiteral("[string \"%1\"]:1").arg(code.left(40));
        if (function == QLatin1String("hl.bind")) {
            // The dispatcher was kept as a string too, so both arguments are of that kind; the
            // next check looks at how the second one begins.
            if (arguments.size() < 2 || arguments[0].kind != LuaValue::String)
                return QStringLiteral("error: bind: bad argument 1");
            if (!arguments[1].text.startsWith(QLatin1String("hl.dsp.")))
                return QStringLiteral("error: hl.bind: dispatcher must be a dispatcher (e.g. hl.dsp.window.close()) or a lua function");
            Binding binding;
            // An error returns before the binding is stored, so a refused key string leaves the
            // list as it was.
            if (const std::optional<QString> error = parseLuaKeys(arguments[0].text, binding))
                return QStringLiteral("error: hl.bind: failed to parse key string: ") + *error;
            if (arguments.size() > 2) {
                static const QStringList options{"repeating", "locked", "release", "non_consuming", "auto_consuming",
                                                 "transparent", "ignore_mods", "dont_inhibit", "long_press",
                                                 "submap_universal", "description", "desc", "click", "drag",
                                                 "device", "allow_input_capture"};
                // If the third argument is not a table it has no fields, and the loop does
                // nothing. Of the options, just the description is kept; the others are accepted
                // without effect.
                for (const auto &[name, value] : arguments[2].fields) {
                    if (!options.contains(name))
                        continue; // hl.bind reads the options it knows, and no others
                    if (name == QLatin1String("description") || name == QLatin1String("desc"))
                        binding.description = value.text;
                }
            }
            // What the dispatcher does cannot be seen in "binds", which shows "__lua" and a
            // number, so a client has to know its own bindings by description or keys.
            binding.dispatcher = QStringLiteral("__lua");
            // The number goes up with each binding made: the first one shows "12", the next "13".
            // A reload does not set it back.
            binding.arg = QString::number(m_luaRefs++);
            binding.displayKey = arguments[0].text;
            binding.fromRequest = true;
            m_bindings.push_back(binding);
            return QStringLiteral("ok");
        }
        if (function == QLatin1String("hl.unbind")) {
            if (arguments.size() != 1 || arguments[0].kind != LuaValue::String)
                return QStringLiteral("error: unbind: bad argument 1");
            // By what hl.bind was given, spaces and case aside, in every submap.
            const auto normal = [](QString text) { return text.remove(QLatin1Char(' ')).toLower(); };
            // "SUPER + V" and "super+v" both become "super+v" and match. The order of the
            // modifiers still counts. Bindings without a displayKey, as addUserBinding makes them
            // unless the test sets one, stay.
            std::erase_if(m_bindings, [&](const Binding &b) {
                return !b.displayKey.isEmpty() && normal(b.displayKey) == normal(arguments[0].text);
            });
            return QStringLiteral("ok");
        }
        if (function == QLatin1String("hl.window_rule")) {
            if (arguments.size() != 1 || arguments[0].kind != LuaValue::Table)
                return QStringLiteral("error: hl.window_rule: argument must be a table");
            return luaWindowRule(arguments[0], source);
        }
        // A function the fake does not have fails as a missing field does in Lua: hl.foo(1) names
        // the field 'foo'. Reached after the call was read, so bad syntax is reported first.
        return QStringLiteral("error: %1: attempt to call a nil value (field '%2')").arg(source, function.section(QLatin1Char('.'), -1));
    }

    // hl.window_rule: a name makes the rule its namesake's; "enabled"
    // switches it; the rest are matches and effects by name.
    QString luaWindowRule(const LuaValue &table, const QString &source)
    {
        const LuaValue *name = field(table, QStringLiteral("name"));
        Rule *rule = nullptr;
        // An empty name counts as none. Looked up by namedRule, it would find the first nameless
        // rule and change that one.
        if (name && !name->text.isEmpty()) {
            rule = &namedRule(name->text);
        } else {
            m_rules.push_back({QString(), {}});
            // The pointer stays good to the end of the method, because no rule is added or removed
            // after this. Keep it so: another push_back could move the list elsewhere in memory.
            rule = &m_rules.back();
        }
        const LuaValue *enabled = field(table, QStringLiteral("enabled"));
        // A rule is on unless the table says enabled = false, the boolean. Naming a rule again
        // without "enabled" therefore switches it back on.
        rule->enabled = !(enabled && enabled->kind == LuaValue::Boolean && enabled->text == QLatin1String("false"));
        // Errors are gathered and do not stop the reading. Unlike with windowRule, the rule is in
        // the list already and keeps its good fields even when the answer is an error.
        QStringList errors;
        // Read before the effects, wherever "match" stands in the table, so in a new rule the
        // matches come first. They get the prefix "match:", as in hyprland.conf, and rules() looks
        // much the same for both.
        if (const LuaValue *match = field(table, QStringLiteral("match"))) {
            for (const auto &[key, value] : match->fields) {
                if (!matchProperties().contains(key))
                    errors << QStringLiteral("error: %1: hl.window_rule: unknown match property '%2'").arg(source, key);
                else
                    setField(*rule, QStringLiteral("match:") + key, value.text);
            }
        }
        for (const auto &[key, value] : table.fields) {
            if (key == QLatin1String("name") || key == QLatin1String("enabled") || key == QLatin1String("match"))
                continue;
            if (!effects().contains(key)) {
                errors << QStringLiteral("error: %1: hl.window_rule: unknown field '%2'").arg(source, key);
                continue;
            }
            // A numeric effect wants a number, and the others must not get one: rounding = 10 and
            // float = true pass, rounding = true and opacity = 0.9 are refused. A string passes
            // for either, so opacity = "0.9" is fine.
            if (numericEffect(key) != (value.kind == LuaValue::Number) && value.kind != LuaValue::String) {
                errors << QStringLiteral("error: %1: hl.window_rule: field '%2': expected a %3")
                              .arg(source, key, numericEffect(key) ? QStringLiteral("number") : QStringLiteral("boolean"));
                continue;
            }
            setField(*rule, key, value.text);
        }
        return errors.isEmpty() ? QStringLiteral("ok") : errors.join(QLatin1Char('\n'));
    }

    // Knows windows by address alone, in the form "address:0x1f4", which is read in base 16 as
    // 500. The digits have to be in lower case, as windowJson writes them; at most 16 of them fit
    // the 64 bits of an address.
    bool hasWindow(const QString &selector) const
    {
        static const QRegularExpression address(QStringLiteral("^address:0x([0-9a-f]{1,16})$"));
        const QRegularExpressionMatch match = address.match(selector);
        return match.hasMatch() && std::any_of(m_windows.begin(), m_windows.end(), [&](const Window &w) {
                   return w.address == match.captured(1).toULongLong(nullptr, 16);
               });
    }

    // hyprctl's "dispatch": "NAME ARGUMENTS" with hyprland.conf; with
    // hyprland.lua the text is Lua, run as hl.dispatch(TEXT).
    QString dispatch(const QString &text)
    {
        if (m_lua) {
            // The text has to match to the space: hl.dsp.window.move({ x = 10, y = 20, window =
            // "address:0x1f4" }). Other spacing, or another order of the fields, is answered as a
            // syntax error.
            static const QRegularExpression place(QStringLiteral(
                R"re(^hl\.dsp\.window\.(move|resize)\(\{ x = -?[0-9]+, y = -?[0-9]+, window = "([^"]*)" \}\)$)re"));
            const QRegularExpressionMatch match = place.match(text);
            if (!match.hasMatch())
                return QStringLiteral("error: [string \"return hl.dispatch(%1)\"]:1: syntax error").arg(text.left(40));
            // Capture 2 is the window and capture 1 the word "move" or "resize" for the message.
            if (!hasWindow(match.captured(2)))
                return QStringLiteral("error: hl.window.%1: no such window").arg(match.captured(1));
            return QStringLiteral("ok");
        }
        const QString name = text.section(QLatin1Char(' '), 0, 0);
        const QString argument = text.section(QLatin1Char(' '), 1);
        if (!dispatchers().contains(name))
            return QStringLiteral("Invalid dispatcher");
        if (name == QLatin1String("movewindowpixel") || name == QLatin1String("resizewindowpixel")) {
            // The argument looks like "exact 10 20,address:0x1f4". A space after the comma would
            // become part of the selector, and no window would be found.
            static const QRegularExpression place(QStringLiteral(R"(^exact -?[0-9]+ -?[0-9]+,(.*)$)"));
            const QRegularExpressionMatch match = place.match(argument);
            if (!match.hasMatch() || !hasWindow(match.captured(1)))
                return name == QLatin1String("movewindowpixel") ? QStringLiteral("moveWindow: no window")
                                                                : QStringLiteral("resizeWindow: no window");
        }
        // Reached by dispatchers that are known but not examined further, and by a move or resize
        // of a window that exists. Nothing is carried out.
        return QStringLiteral("ok");
    }

    QByteArray answer(const QByteArray &request)
    {
        // Asked first, and with the raw bytes. When it returns nothing, the request goes on as if
        // no answer had been set.
        if (m_answer) {
            if (std::optional<QByteArray> custom = m_answer(request))
                return *custom;
        }
        if (!request.startsWith("[[BATCH]]"))
            return handle(QString::fromUtf8(request));
        // Hyprland splits at semicolons outside brackets and joins the
        // answers with two empty lines.
        QByteArray reply;
        for (const QByteArray &part : request.mid(9).split(';')) {
            // A semicolon at the end, or two in a row, leaves an empty part, which gets no answer
            // of its own.
            if (part.trimmed().isEmpty())
                continue;
            reply += handle(QString::fromUtf8(part.trimmed())) + "\n\n\n";
        }
        // Each answer was followed by three newlines, and those after the last one go: two
        // commands that succeed give "ok", three newlines, "ok".
        reply.chop(3);
        return reply;
    }

    // Takes over the descriptor: it is closed here or kept in m_hung. The serving thread does this
    // for one connection at a time, and events wait meanwhile.
    void serveRequest(int fd)
    {
        // As Hyprland does: reads of 1023 bytes until a short one (or the
        // end, where a client closes its side after a request of exactly
        // that many).
        QByteArray request;
        char buffer[1023];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // A client that connects and sends nothing is given up on after two seconds, so it
            // cannot hold the thread for good. What has arrived by then is answered.
            if (::poll(&p, 1, 2000) <= 0)
                break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, n);
            // A request of 1500 bytes comes as 1023 and then 477, and the short read ends it.
            // After exactly 1023 bytes the loop has to ask once more, since more could follow.
            if (n < qsizetype(sizeof buffer))
                break;
        }
        QByteArray reply;
        {
            // Held while the answer is worked out and not while it is sent, so a client that reads
            // slowly does not keep the test waiting in commands() or bindings().
            std::lock_guard lock(m_mutex);
            reply = answer(request);
        }
        if (reply.isEmpty() && m_answer) {
            // Kept open without a word until the destructor closes it, so the client runs into its
            // own time limit. With no answer function set, an empty reply, such as "binds" without
            // bindings, just closes the connection.
            m_hung.push_back(fd);
            return;
        }
        qsizetype written = 0;
        while (written < reply.size()) {
            // send may take less than it was offered, hence the loop. MSG_NOSIGNAL matters because
            // a client that has gone would otherwise raise SIGPIPE and end the whole test program.
            const ssize_t n = ::send(fd, reply.constData() + written, size_t(reply.size() - written), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            written += n;
        }
        ::close(fd);
    }

    // The thread's loop: wait for something to happen, drop or serve the event clients, then
    // accept new connections. It does all the socket work, so a reply being written delays the
    // events and the other way round.
    void serve()
    {
        while (!m_stop) {
            // The places are fixed: 0 for requests, 1 for events, 2 for the wake pipe, and the
            // event clients from 3 on. The code below relies on these numbers.
            std::vector<pollfd> fds{{m_requests, POLLIN, 0}, {m_events, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            {
                // The lock covers the copying alone. Were it held during poll, each call from the
                // test would wait for up to a second.
                std::lock_guard lock(m_mutex);
                for (int fd : m_eventClients)
                    fds.push_back({fd, POLLIN, 0});
            }
            ::poll(fds.data(), fds.size(), 1000);
            char drain[64];
            // Emptied before the flag and the queue are looked at. A wake that comes later leaves
            // its byte for the next poll, so nothing queued is overlooked.
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
            {
                std::lock_guard lock(m_mutex);
                // Reads the flag and clears it in one step, so one call of dropEventClients()
                // closes the connections once and later clients are left alone.
                if (m_dropEvents.exchange(false)) {
                    for (int fd : m_eventClients)
                        ::close(fd);
                    m_eventClients.clear();
                }
                for (const QByteArray &bytes : m_outgoing) {
                    // A failed send is passed over: a client that has gone is noticed and removed
                    // below.
                    for (int fd : m_eventClients)
                        (void)!::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
                }
                m_outgoing.clear();
                // Event clients have nothing to say, so a readable one has most likely closed its
                // side. Reading 0 bytes confirms that; a byte that did arrive is dropped and the
                // client stays.
                for (size_t i = 3; i < fds.size(); ++i) {
                    if (fds[i].revents & (POLLIN | POLLHUP)) {
                        char byte;
                        if (::recv(fds[i].fd, &byte, 1, MSG_DONTWAIT) == 0) {
                            ::close(fds[i].fd);
                            std::erase(m_eventClients, fds[i].fd);
                        }
                    }
                }
            }
            // Accepted after the queue was sent, so a new client does not get events sent earlier
            // in the same round.
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(m_events, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    std::lock_guard lock(m_mutex);
                    m_eventClients.push_back(fd);
                }
            }
            // One request in each round. Further connections wait in the backlog, and poll returns
            // at once for them.
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(m_requests, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    serveRequest(fd);
            }
        }
    }

    Release m_release;
    // Whether hyprland.lua is in use. A full reset changes it, under m_mutex, while the release
    // stays fixed.
    bool m_lua;
    QString m_signature;
    // Removes its folder, sockets included, when the object is destroyed. Each fake has its own,
    // so several can run side by side.
    QTemporaryDir m_runtime;
    QString m_requestPath;
    QString m_eventPath;
    int m_requests = -1;
    int m_events = -1;
    // The reading end is first and the writing end second: serve() polls the one, wake() writes to
    // the other.
    int m_wake[2]{-1, -1};
    // Started in the constructor's body, not where the members are set up, so the members declared
    // below it are ready before serve() uses them.
    std::thread m_thread;
    // Atomic because the test's thread sets it without the lock while serve() reads it.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_dropEvents{false};
    // Guards what the test and the serving thread share: the answer, windows, bindings, rules,
    // records, event clients and outgoing bytes. Public methods take it; the private ones that
    // make replies expect it to be held already.
    mutable std::mutex m_mutex;
    std::vector<int> m_eventClients;
    // Used by the serving thread alone, and by the destructor once that thread has ended, so it
    // needs no lock.
    std::vector<int> m_hung;
    // Sent in the order queued, then cleared in the same round, even when no client is connected:
    // events are not saved for later ones.
    std::vector<QByteArray> m_outgoing;
    Answer m_answer;
    std::vector<Window> m_windows;
    std::vector<Binding> m_bindings;
    std::vector<Rule> m_rules;
    QStringList m_commands;
    QStringList m_allRequests;
    int m_luaRefs = 12;
};

} // namespace vexlo::test
