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
// every request.
class FakeHyprland {
public:
    // The release whose formats it follows. 0.56.0 wrote "j/binds" with its
    // fields out of order (invalid JSON once a binding names a key); 0.56.2
    // mended it.
    enum class Release { V0_51, V0_53, V0_55, V0_56_0, V0_56_2 };
    // An answer to a request instead of the ordinary one: raw bytes, an
    // empty array to leave the connection open without a word, or nothing
    // for the ordinary answer.
    using Answer = std::function<std::optional<QByteArray>(const QByteArray &request)>;

    struct Window {
        quint64 address = 0;
        pid_t pid = 0;
        QString windowClass;
        QString title;
        int x = 0, y = 0, width = 0, height = 0;
        int focusHistory = 0;
    };
    struct Binding {
        quint32 modmask = 0;
        QString submap;
        QString key;
        int keycode = 0;
        bool mouse = false;
        QString description;
        QString dispatcher;
        QString arg;
        QString displayKey; // what hl.bind was given, for hl.unbind
        bool fromRequest = false; // made over the socket: a reload drops it
    };

    explicit FakeHyprland(Release release = Release::V0_56_2, bool lua = false,
                          const QString &signature = QStringLiteral("a1b2c3_1760000000_42"))
        : m_release(release)
        , m_lua(lua)
        , m_signature(signature)
    {
        const QString folder = m_runtime.path() + QStringLiteral("/hypr/") + signature;
        QDir().mkpath(folder);
        m_requestPath = folder + QStringLiteral("/.socket.sock");
        m_eventPath = folder + QStringLiteral("/.socket2.sock");
        m_requests = listen(m_requestPath);
        m_events = listen(m_eventPath);
        (void)!::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK);
        m_thread = std::thread([this] { serve(); });
    }

    ~FakeHyprland()
    {
        m_stop = true;
        wake();
        m_thread.join();
        for (int fd : m_eventClients)
            ::close(fd);
        for (int fd : m_hung)
            ::close(fd);
        ::close(m_requests);
        ::close(m_events);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    QString runtimeFolder() const { return m_runtime.path(); }
    QString signature() const { return m_signature; }
    QString requestSocket() const { return m_requestPath; }
    QString eventSocket() const { return m_eventPath; }

    void setAnswer(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }
    void setWindows(std::vector<Window> windows)
    {
        std::lock_guard lock(m_mutex);
        m_windows = std::move(windows);
    }
    // Bindings of the user's configuration.
    void addUserBinding(Binding binding)
    {
        std::lock_guard lock(m_mutex);
        m_bindings.push_back(std::move(binding));
    }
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
        return m_commands;
    }
    QStringList requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_allRequests;
    }
    void clearCommands()
    {
        std::lock_guard lock(m_mutex);
        m_commands.clear();
        m_allRequests.clear();
    }
    int eventClients() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_eventClients.size());
    }

    // An event as Hyprland posts it: the data's newlines become spaces and
    // it is cut at 1 KiB.
    void emitEvent(const QString &name, const QString &data)
    {
        QByteArray bytes = data.toUtf8().left(1024);
        bytes.replace('\n', ' ');
        sendEvents(name.toUtf8() + ">>" + bytes + '\n');
    }
    void sendEvents(const QByteArray &bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            m_outgoing.push_back(bytes);
        }
        wake();
    }
    // The configuration file changed: Hyprland reads it anew, which drops
    // every binding and rule made over the socket, and says so.
    void reloadConfiguration()
    {
        {
            std::lock_guard lock(m_mutex);
            std::erase_if(m_bindings, [](const Binding &b) { return b.fromRequest; });
            m_rules.clear();
        }
        emitEvent(QStringLiteral("configreloaded"), {});
    }
    QStringList rules() const
    {
        std::lock_guard lock(m_mutex);
        return m_rules;
    }
    // Closes the event connections, as Hyprland does with a client that
    // fell 64 events behind, or when it exits.
    void dropEventClients()
    {
        m_dropEvents = true;
        wake();
    }

private:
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

    void wake() { (void)!::write(m_wake[1], "x", 1); }

    QByteArray versionReply() const
    {
        // Every release of this range writes "version"; the tag carries the
        // git description.
        const char *version = "0.56.2";
        switch (m_release) {
        case Release::V0_51: version = "0.51.1"; break;
        case Release::V0_53: version = "0.53.3"; break;
        case Release::V0_55: version = "0.55.4"; break;
        case Release::V0_56_0: version = "0.56.0"; break;
        case Release::V0_56_2: break;
        }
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
        if (m_release == Release::V0_51 || m_release == Release::V0_53)
            return "unknown request";
        return QStringLiteral("\n{\n    \"configProvider\": \"%1\",\n    \"backend\": \"drm\"\n}\n")
            .arg(m_lua ? QStringLiteral("lua") : QStringLiteral("hyprlang"))
            .toUtf8();
    }

    static QString escape(QString text)
    {
        return text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    }

    QByteArray windowJson(const Window &w) const
    {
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

    QByteArray clientsReply() const
    {
        QByteArray reply = "[";
        for (const Window &w : m_windows)
            reply += windowJson(w);
        if (reply.endsWith(','))
            reply.chop(1);
        return reply + "]";
    }

    QByteArray activeWindowReply() const
    {
        for (const Window &w : m_windows) {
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
            const QString flags = QStringLiteral(R"("locked": false, "mouse": %1, "release": false, "repeat": %2,)"
                                                 R"( "longPress": false, "non_consuming": false,)")
                                      .arg(b.mouse ? "true" : "false", b.fromRequest ? "true" : "false");
            const QString hasDescription = b.description.isEmpty() ? QStringLiteral("false") : QStringLiteral("true");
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

    QByteArray bindsText() const
    {
        QByteArray reply;
        for (const Binding &b : m_bindings) {
            reply += QStringLiteral("bind%1%2\n\tmodmask: %3\n\tsubmap: %4\n\tkey: %5\n\tkeycode: %6\n\tcatchall: false\n"
                                    "\tdescription: %7\n\tdispatcher: %8\n\targ: %9\n\n")
                         .arg(b.mouse ? "m" : "", b.description.isEmpty() ? "" : "d")
                         .arg(b.modmask)
                         .arg(b.submap, b.key)
                         .arg(b.keycode)
                         .arg(b.description, b.dispatcher, b.arg)
                         .toUtf8();
        }
        return reply;
    }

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
        if (request.startsWith(QLatin1String("keyword "))) {
            if (m_lua)
                return "keyword can't work with non-legacy parsers. Use eval.";
            const QString command = request.section(QLatin1Char(' '), 1, 1);
            const QString value = request.section(QLatin1Char(' '), 2);
            if (command.startsWith(QLatin1String("bind"))) {
                const bool described = command.mid(4).contains(QLatin1Char('d'));
                const QStringList args = value.split(QLatin1Char(','));
                if (args.size() != (described ? 5 : 4))
                    return "bind: invalid arguments";
                Binding binding;
                binding.modmask = modmask(args[0]);
                parseKey(args[1].trimmed(), binding);
                binding.description = described ? args[2] : QString();
                binding.dispatcher = args[described ? 3 : 2];
                binding.arg = args[described ? 4 : 3];
                binding.fromRequest = true;
                m_bindings.push_back(binding);
                return "ok";
            }
            if (command == QLatin1String("unbind")) {
                Binding keys;
                keys.modmask = modmask(value.section(QLatin1Char(','), 0, 0));
                parseKey(value.section(QLatin1Char(','), 1).trimmed(), keys);
                std::erase_if(m_bindings, [&keys](const Binding &b) {
                    return b.modmask == keys.modmask && b.key == keys.key && b.keycode == keys.keycode;
                });
                return "ok";
            }
            if (command == QLatin1String("windowrule")) {
                m_rules << value;
                return "ok";
            }
            return "ok";
        }
        if (request.startsWith(QLatin1String("eval "))) {
            if (!m_lua)
                return "eval is only supported with the lua config manager";
            static const QRegularExpression bind(
                QStringLiteral(R"re(^hl\.bind\("([^"]*)", hl\.dsp\.event\("([^"]*)"\), \{ repeating = true, description = "([^"]*)" \}\)$)re"));
            static const QRegularExpression unbind(QStringLiteral(R"re(^hl\.unbind\("([^"]*)"\)$)re"));
            const QString code = request.mid(5);
            if (const QRegularExpressionMatch match = bind.match(code); match.hasMatch()) {
                // The key lives where j/binds does not show it: a binding by
                // key code has neither key nor keycode there.
                Binding binding;
                binding.modmask = modmask(match.captured(1).section(QLatin1String("code:"), 0, 0));
                binding.description = match.captured(3);
                binding.dispatcher = QStringLiteral("__lua");
                binding.arg = QString::number(m_luaRefs++);
                binding.displayKey = match.captured(1);
                binding.fromRequest = true;
                m_bindings.push_back(binding);
                return "ok";
            }
            if (const QRegularExpressionMatch match = unbind.match(code); match.hasMatch()) {
                const auto normal = [](QString text) { return text.remove(QLatin1Char(' ')).toLower(); };
                std::erase_if(m_bindings, [&](const Binding &b) { return normal(b.displayKey) == normal(match.captured(1)); });
                return "ok";
            }
            if (code.startsWith(QLatin1String("hl.window_rule("))) {
                m_rules << code;
                return "ok";
            }
            return "[string \"eval\"]:1: syntax error";
        }
        if (request.startsWith(QLatin1String("dispatch ")))
            return "ok";
        return "unknown request";
    }

    QByteArray answer(const QByteArray &request)
    {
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
            if (part.trimmed().isEmpty())
                continue;
            reply += handle(QString::fromUtf8(part.trimmed())) + "\n\n\n";
        }
        reply.chop(3);
        return reply;
    }

    void serveRequest(int fd)
    {
        // As Hyprland does: reads of 1023 bytes until a short one (or the
        // end, where a client closes its side after a request of exactly
        // that many).
        QByteArray request;
        char buffer[1023];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, n);
            if (n < qsizetype(sizeof buffer))
                break;
        }
        QByteArray reply;
        {
            std::lock_guard lock(m_mutex);
            reply = answer(request);
        }
        if (reply.isEmpty() && m_answer) {
            m_hung.push_back(fd);
            return;
        }
        qsizetype written = 0;
        while (written < reply.size()) {
            const ssize_t n = ::send(fd, reply.constData() + written, size_t(reply.size() - written), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            written += n;
        }
        ::close(fd);
    }

    void serve()
    {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_requests, POLLIN, 0}, {m_events, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            {
                std::lock_guard lock(m_mutex);
                for (int fd : m_eventClients)
                    fds.push_back({fd, POLLIN, 0});
            }
            ::poll(fds.data(), fds.size(), 1000);
            char drain[64];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
            {
                std::lock_guard lock(m_mutex);
                if (m_dropEvents.exchange(false)) {
                    for (int fd : m_eventClients)
                        ::close(fd);
                    m_eventClients.clear();
                }
                for (const QByteArray &bytes : m_outgoing) {
                    for (int fd : m_eventClients)
                        (void)!::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
                }
                m_outgoing.clear();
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
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(m_events, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    std::lock_guard lock(m_mutex);
                    m_eventClients.push_back(fd);
                }
            }
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(m_requests, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    serveRequest(fd);
            }
        }
    }

    Release m_release;
    bool m_lua;
    QString m_signature;
    QTemporaryDir m_runtime;
    QString m_requestPath;
    QString m_eventPath;
    int m_requests = -1;
    int m_events = -1;
    int m_wake[2]{-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_dropEvents{false};
    mutable std::mutex m_mutex;
    std::vector<int> m_eventClients;
    std::vector<int> m_hung;
    std::vector<QByteArray> m_outgoing;
    Answer m_answer;
    std::vector<Window> m_windows;
    std::vector<Binding> m_bindings;
    QStringList m_rules;
    QStringList m_commands;
    QStringList m_allRequests;
    int m_luaRefs = 12;
};

} // namespace vexlo::test
