// SPDX-License-Identifier: MIT
#pragma once

#include "platform/sway/SwayIpc.h"

#include <QByteArray>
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

// A stand-in for sway's IPC socket, served from a thread of its own (the
// code under test waits for replies on the main thread). It answers
// requests through `answer`, records every command it was asked to run,
// and pushes events to the connections that subscribed.
class FakeSway {
public:
    // What to send back for a request instead of the ordinary answer: raw
    // bytes (framed or not), an empty array to leave it unanswered, or
    // nothing for the ordinary answer.
    using Answer = std::function<std::optional<QByteArray>(std::uint32_t type, const QByteArray &payload)>;

    // Builds the socket in a temporary directory and returns with the server thread running. A
    // client can connect as soon as listen() has succeeded, even before the thread first calls
    // accept4().
    FakeSway()
    {
        m_path = m_dir.path() + QStringLiteral("/sway-ipc.sock");
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-filling the struct supplies the NUL after the path, since the memcpy below copies
        // just the path's own bytes.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = m_path.toLocal8Bit();
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        ::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 16);
        ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK);
        // Started last, in the body and not the initialiser list: serve() uses the listener, the
        // wake pipe and members declared after m_thread, which must exist by then.
        m_thread = std::thread([this] { serve(); });
    }

    // The order matters: m_stop is set before the wake so that serve() sees it when poll()
    // returns, and the join comes before the closes so that the thread cannot use a closed
    // descriptor. After the join m_clients needs no lock.
    ~FakeSway()
    {
        m_stop = true;
        wake();
        m_thread.join();
        for (const Client &client : m_clients)
            ::close(client.fd);
        ::close(m_listener);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    QString path() const { return m_path; }

    // The callback runs on the server thread with m_mutex held, so it must not call methods here
    // that take the lock, such as commands() or setTree(); that would deadlock. A request it
    // answers itself skips standardAnswer(), so a command handled that way is not recorded.
    void setAnswer(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }
    void setTree(const QByteArray &tree)
    {
        std::lock_guard lock(m_mutex);
        m_tree = tree;
    }
    void setConfig(const QString &config)
    {
        std::lock_guard lock(m_mutex);
        m_config = config;
    }

    QStringList commands() const
    {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }
    void clearCommands()
    {
        std::lock_guard lock(m_mutex);
        m_commands.clear();
    }
    // A connection counts once serve() has handled its subscribe request. Events go to whoever is
    // subscribed when they are sent, so a test should see the expected count here before it emits
    // one.
    int subscribers() const
    {
        std::lock_guard lock(m_mutex);
        int count = 0;
        for (const Client &client : m_clients)
            count += client.subscribed ? 1 : 0;
        return count;
    }

    // Sends an event, or any bytes, to every subscribed connection.
    void emitEvent(std::uint32_t type, const QByteArray &payload) { sendToSubscribers(sway::encode(type, payload)); }
    // The bytes are queued and sent later by the server thread. The inner scope releases the mutex
    // before wake(), so the thread does not wake just to block on it.
    void sendToSubscribers(const QByteArray &bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            m_outgoing.push_back(bytes);
        }
        wake();
    }
    // Closes every connection, as a compositor that exits.
    void closeAll()
    {
        m_closeAll = true;
        wake();
    }

private:
    // The struct does not close fd when destroyed; serve() and the destructor do that. The decoder
    // is kept per connection, so bytes from different clients do not mix.
    struct Client {
        int fd = -1;
        bool subscribed = false;
        sway::Decoder decoder;
    };

    // The result can be ignored: the pipe is non-blocking, and if it is full it is already
    // readable, so poll() returns anyway.
    void wake() { (void)!::write(m_wake[1], "x", 1); }

    // Called from serve() with m_mutex held, which is what guards m_commands, m_tree and m_config
    // here.
    QByteArray standardAnswer(std::uint32_t type, const QByteArray &payload)
    {
        switch (type) {
        case sway::runCommand: {
            // The payload is stored whole, so "a; b" is one entry in commands() although its reply
            // holds two results.
            m_commands << QString::fromUtf8(payload);
            // One result per command, counted by separators: "a; b" has one semicolon, so the
            // reply is an array of two success objects. A semicolon inside quotes is counted too.
            const int count = int(payload.count(';')) + 1;
            QByteArray reply = "[";
            for (int i = 0; i < count; ++i)
                reply += QByteArray(i ? "," : "") + "{\"success\":true}";
            return sway::encode(type, reply + "]");
        }
        case sway::getTree:
            return sway::encode(type, m_tree);
        case sway::getConfig: {
            QByteArray escaped = m_config.toUtf8();
            // Backslashes must be doubled first; done last, the step would also double those added
            // in front of quotes and newlines.
            escaped.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
            return sway::encode(type, "{\"config\":\"" + escaped + "\"}");
        }
        case sway::subscribe:
            return sway::encode(type, "{\"success\":true}");
        default:
            return sway::encode(type, "{}");
        }
    }

    void serve()
    {
        while (!m_stop) {
            // Rebuilt on each pass. Slot 0 is the listener, slot 1 the wake pipe, and client i
            // sits in slot i + 2. Reading m_clients without the lock works because this thread
            // alone changes it while running.
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            for (const Client &client : m_clients)
                fds.push_back({client.fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 1000);
            char drain[64];
            // Empties the pipe so that several wakes collapse into one pass; the read end is
            // non-blocking, so the loop ends when nothing is left.
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
            std::lock_guard lock(m_mutex);
            if (m_closeAll.exchange(false)) {
                for (const Client &client : m_clients)
                    ::close(client.fd);
                m_clients.clear();
                // The polled slots no longer match m_clients, so the pass starts over. Events
                // still queued reach nobody, because the next pass sends to the emptied list
                // before it accepts.
                continue;
            }
            for (const QByteArray &bytes : m_outgoing) {
                for (const Client &client : m_clients) {
                    if (client.subscribed)
                        (void)!::send(client.fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
                }
            }
            m_outgoing.clear();
            if (fds[0].revents & POLLIN) {
                // A new client is appended behind the polled ones, so their indexes stay valid.
                // With two clients polled, the loop below stops at slot 3 and the newcomer at
                // index 2 waits for the next pass.
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    m_clients.push_back({fd, false, {}});
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                Client &client = m_clients[i - 2];
                char buffer[65536];
                const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(client.fd);
                    // Only marked here; erasing inside the loop would shift the later clients away
                    // from their poll slots. The erase_if below removes it.
                    client.fd = -1;
                    continue;
                }
                client.decoder.feed(QByteArray(buffer, n));
                // One read may carry several requests, so messages are taken until the decoder has
                // none to give.
                while (std::optional<sway::Message> message = client.decoder.next()) {
                    const std::optional<QByteArray> custom =
                        m_answer ? m_answer(message->type, message->payload) : std::nullopt;
                    const QByteArray reply = custom ? *custom : standardAnswer(message->type, message->payload);
                    // Set even when a custom answer is empty or reports failure. Events are sent
                    // at the start of a later pass, so the subscribe reply goes out ahead of them.
                    if (message->type == sway::subscribe)
                        client.subscribed = true;
                    if (!reply.isEmpty())
                        (void)!::send(client.fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
                }
            }
            std::erase_if(m_clients, [](const Client &client) { return client.fd < 0; });
        }
    }

    QTemporaryDir m_dir;
    QString m_path;
    int m_listener = -1;
    int m_wake[2]{-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_closeAll{false};
    // Mutable so that the const getters can lock it. It guards the client list, queued events,
    // answers and recorded commands shared with the server thread.
    mutable std::mutex m_mutex;
    std::vector<Client> m_clients;
    std::vector<QByteArray> m_outgoing;
    Answer m_answer;
    QByteArray m_tree = "{}";
    QString m_config;
    QStringList m_commands;
};

} // namespace vexlo::test
