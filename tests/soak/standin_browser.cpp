// SPDX-License-Identifier: MIT
// A stand-in for a Chromium-family browser with the Vexlo extension, for the
// soak tests. Copied to a path the identity table maps to a browser
// (".../opera/opera"), it starts the native host the way Chromium does: the
// program the host manifest names, as a direct child, with the extension's
// origin as its argument, pipes on stdin and stdout, the program's folder as
// working directory. It then speaks the extension's side of the channel as
// extension/lib/switcher.js does: "register" on connecting; a tab list for
// each switch ("prepare_switcher", "add_thumbnails" and "reveal_switcher" to
// a host that prepares the strip, "show_switcher" to others), the selection
// moves, "hide_switcher" at the release, "url_copied" for "copy_url".
//
//   standin_browser --manifest FILE --origin chrome-extension://ID/ --bundle ID
//                   [--tabs N] [--thumbnail WxH] [--window 1] [--host-log FILE]
//
// Reports on stderr, one line each: "window ID", "host PID", "recv ACTION"
// for every frame from the host, "exited STATUS" when the host ends first.
// The host's own stderr goes to --host-log (else to ours).
// Commands on stdin, one a line:
//   ping                      sends {"action": "ping"}
//   big BYTES                 one "show_switcher" of about BYTES bytes
//   big-die BYTES PERCENT     writes that share of such a frame, then dies of SIGKILL
//   die                       SIGKILL now
//   quit                      closes the channel and leaves, as a browser that quits
// End of the commands is "quit".
#include "platform/x11/XcbReply.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// As the extension: the list goes to a preparing host 90 ms after the first
// press, and the host takes frames below 10 MiB.
constexpr auto kPrepareAfter = std::chrono::milliseconds(90);
constexpr qsizetype kFrameBudget = 10 * 1024 * 1024 - 64 * 1024;
constexpr int kCardsOnScreen = 6;

struct Options {
    QString manifest;
    QString origin;
    QString bundle;
    QString hostLog;
    int tabs = 20;
    int thumbnailWidth = 400;
    int thumbnailHeight = 250;
    bool window = false;
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "standin_browser: %s\n", what);
    std::exit(2);
}

void say(const QByteArray &line)
{
    const QByteArray text = line + '\n';
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, text.constData(), size_t(text.size()));
}

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray name = argv[i];
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        if (name == "--manifest")
            o.manifest = value;
        else if (name == "--origin")
            o.origin = value;
        else if (name == "--bundle")
            o.bundle = value;
        else if (name == "--host-log")
            o.hostLog = value;
        else if (name == "--tabs")
            o.tabs = std::max(1, value.toInt());
        else if (name == "--thumbnail") {
            o.thumbnailWidth = std::max(1, value.section('x', 0, 0).toInt());
            o.thumbnailHeight = std::max(1, value.section('x', 1, 1).toInt());
        } else if (name == "--window")
            o.window = value == "1";
        else
            fail("unknown option");
    }
    if (o.manifest.isEmpty() || o.origin.isEmpty() || o.bundle.isEmpty())
        fail("--manifest, --origin and --bundle are needed");
    return o;
}

// What Chromium checks before it starts a host: the manifest's name, type
// and absolute path, and that it allows this extension.
QString hostProgram(const Options &o)
{
    QFile file(o.manifest);
    if (!file.open(QIODevice::ReadOnly))
        fail("no host manifest");
    const QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
    const QString path = manifest.value("path").toString();
    if (manifest.value("type").toString() != "stdio" || !QFileInfo(path).isAbsolute()
        || !manifest.value("allowed_origins").toArray().contains(o.origin))
        fail("the host manifest does not allow this extension");
    return path;
}

// A browser window: its _NET_WM_PID names us, so the keyboard hook finds
// the browser behind it.
void openWindow(xcb_connection_t *c)
{
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {0x3060a0, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 1000, 700, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, vexlo::internAtom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    const char wmClass[] = "opera\0Opera";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
    const char title[] = "Stand-in browser";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
    xcb_map_window(c, window);
    xcb_flush(c);
    say("window " + QByteArray::number(window));
}

// Pictures that compress like pages do (flat areas and detail), a few
// kinds shared by all tabs.
std::vector<QString> makeThumbnails(int width, int height)
{
    std::vector<QString> result;
    QRandomGenerator random(7);
    for (int kind = 0; kind < 8; ++kind) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(kind * 45, 60, 240));
        for (int y = height / 6; y < height; y += 14) {
            for (int x = width / 10; x < width * 9 / 10; ++x) {
                if (random.bounded(3) == 0)
                    image.setPixel(x, y + int(random.bounded(8)), qRgb(int(random.bounded(90)), 40, 60));
            }
        }
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 80);
        result.push_back(QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64()));
    }
    return result;
}

class Browser {
public:
    explicit Browser(Options options) : m_o(std::move(options)), m_thumbnails(makeThumbnails(m_o.thumbnailWidth, m_o.thumbnailHeight)) {}

    void start()
    {
        if (m_o.window) {
            m_x = xcb_connect(nullptr, nullptr);
            if (xcb_connection_has_error(m_x))
                fail("no X display");
            openWindow(m_x);
        }
        const QByteArray program = QFile::encodeName(hostProgram(m_o));
        const QByteArray origin = m_o.origin.toUtf8();
        int toHost[2], fromHost[2];
        if (::pipe2(toHost, O_CLOEXEC) != 0 || ::pipe2(fromHost, O_CLOEXEC) != 0)
            fail("pipe");
        const int log = m_o.hostLog.isEmpty() ? -1
                                              : ::open(QFile::encodeName(m_o.hostLog).constData(),
                                                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        m_host = ::fork();
        if (m_host == 0) {
            ::dup2(toHost[0], 0);
            ::dup2(fromHost[1], 1);
            if (log >= 0)
                ::dup2(log, 2);
            const QByteArray folder = program.left(program.lastIndexOf('/') + 1);
            if (::chdir(folder.constData()) != 0)
                ::_exit(126);
            ::execl(program.constData(), program.constData(), origin.constData(), nullptr);
            ::_exit(127);
        }
        if (log >= 0)
            ::close(log);
        ::close(toHost[0]);
        ::close(fromHost[1]);
        m_toHost = toHost[1];
        m_fromHost = fromHost[0];
        ::fcntl(m_toHost, F_SETFL, O_NONBLOCK);
        m_hostExit = static_cast<int>(::syscall(SYS_pidfd_open, m_host, 0));
        say("host " + QByteArray::number(m_host));
        send({{"action", "register"}, {"bundleId", m_o.bundle}, {"extensionVersion", "3.7.5"}});
    }

    int run()
    {
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({m_commandsOpen ? 0 : -1, POLLIN, 0});
            fds.push_back({m_fromHost, POLLIN, 0});
            fds.push_back({m_out.isEmpty() ? -1 : m_toHost, POLLOUT, 0});
            fds.push_back({m_hostExit, POLLIN, 0});
            fds.push_back({m_x ? xcb_get_file_descriptor(m_x) : -1, POLLIN, 0});
            int timeout = -1;
            if (m_prepareAt)
                timeout = int(std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(*m_prepareAt - Clock::now()).count() + 1));
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                fail("poll");
            if (m_prepareAt && Clock::now() >= *m_prepareAt) {
                m_prepareAt.reset();
                prepare();
            }
            if (fds[1].revents)
                readHost();
            if (fds[2].revents)
                flush();
            if (fds[3].revents)
                hostEnded();
            if (m_x) {
                while (xcb_generic_event_t *event = xcb_poll_for_event(m_x))
                    std::free(event);
            }
            if (fds[0].revents && !command())
                return 0;
        }
    }

private:
    struct Tab {
        qint64 id;
        QString title;
        QString url;
    };

    QJsonObject tabObject(const Tab &tab, bool withThumbnail) const
    {
        QJsonObject o{{"id", tab.id}, {"title", tab.title}, {"url", tab.url}, {"favIconUrl", ""}};
        if (withThumbnail)
            o["thumbnail"] = thumbnailOf(tab.id);
        return o;
    }
    QString thumbnailOf(qint64 id) const { return m_thumbnails[size_t(id) % m_thumbnails.size()]; }

    std::vector<Tab> tabList(int count) const
    {
        std::vector<Tab> tabs;
        for (int i = 0; i < count; ++i)
            tabs.push_back({1000 + i, QStringLiteral("Page %1 of the stand-in").arg(i),
                            QStringLiteral("https://example.com/page/%1").arg(i)});
        return tabs;
    }

    // Positions nearest the selection first, wrapping round.
    static std::vector<int> byDistance(int count, int selected)
    {
        std::vector<int> order;
        std::set<int> seen;
        for (int d = 0; int(seen.size()) < count; ++d) {
            for (int i : {selected + d, selected - d}) {
                const int at = ((i % count) + count) % count;
                if (seen.insert(at).second)
                    order.push_back(at);
            }
        }
        return order;
    }

    void send(const QJsonObject &message) { queueFrame(QJsonDocument(message).toJson(QJsonDocument::Compact)); }

    void queueFrame(const QByteArray &body)
    {
        const uint32_t length = uint32_t(body.size());
        m_out.append(reinterpret_cast<const char *>(&length), 4);
        m_out.append(body);
        flush();
    }

    void flush()
    {
        while (!m_out.isEmpty()) {
            const ssize_t written = ::write(m_toHost, m_out.constData(), size_t(m_out.size()));
            if (written <= 0)
                return;
            m_out.remove(0, written);
        }
    }

    void readHost()
    {
        char buffer[65536];
        const ssize_t got = ::read(m_fromHost, buffer, sizeof buffer);
        if (got <= 0) {
            ::close(m_fromHost);
            m_fromHost = -1;
            return;
        }
        m_in.append(buffer, got);
        while (m_in.size() >= 4) {
            uint32_t length = 0;
            std::memcpy(&length, m_in.constData(), 4);
            if (m_in.size() < qsizetype(4 + length))
                return;
            const QJsonObject message = QJsonDocument::fromJson(m_in.mid(4, length)).object();
            m_in.remove(0, 4 + length);
            receive(message);
        }
    }

    void receive(const QJsonObject &message)
    {
        const QString action = message.value("action").toString();
        say("recv " + action.toUtf8());
        if (action == "registered") {
            m_hostPrepares = message.value("capabilities").toArray().contains("prepare_switcher");
        } else if (action == "cycle_next" || action == "cycle_prev") {
            cycle(action, message.value("show_ui").toBool());
        } else if (action == "request_show_ui") {
            if (m_switch && !m_switch->shown)
                show();
        } else if (action == "end_switch") {
            m_switch.reset();
            m_prepareAt.reset();
            send({{"action", "hide_switcher"}});
        } else if (action == "copy_url") {
            send({{"action", "url_copied"}, {"url", "https://example.com/page/0"}});
        }
    }

    void cycle(const QString &action, bool showUI)
    {
        const bool back = action == "cycle_prev";
        if (!m_switch) {
            m_switch = Switch{tabList(m_o.tabs)};
            const int count = int(m_switch->tabs.size());
            m_switch->selected = count < 2 ? 0 : (back ? count - 1 : 1);
            if (m_hostPrepares && !showUI)
                m_prepareAt = Clock::now() + kPrepareAfter;
        } else {
            const int count = int(m_switch->tabs.size());
            m_switch->selected = (((m_switch->selected + (back ? -1 : 1)) % count) + count) % count;
        }
        if (m_switch->shown)
            send({{"action", "update_selection"}, {"selectedIndex", m_switch->selected}});
        else if (showUI)
            show();
    }

    void show()
    {
        m_switch->shown = true;
        if (!m_hostPrepares) {
            QJsonArray tabs;
            for (const Tab &tab : m_switch->tabs)
                tabs.append(tabObject(tab, true));
            send({{"action", "show_switcher"}, {"tabs", tabs}, {"selectedIndex", m_switch->selected}});
            return;
        }
        prepare();
        send({{"action", "reveal_switcher"}, {"selectedIndex", m_switch->selected}});
    }

    // The cards seen first go with the list, the other pictures after it.
    void prepare()
    {
        if (!m_switch || m_switch->prepared)
            return;
        m_prepareAt.reset();
        m_switch->prepared = true;
        const int count = int(m_switch->tabs.size());
        std::set<int> first;
        for (int i = 0; i < std::min(count, kCardsOnScreen); ++i)
            first.insert(i);
        first.insert(m_switch->selected);
        QJsonArray tabs;
        for (int i = 0; i < count; ++i)
            tabs.append(tabObject(m_switch->tabs[size_t(i)], first.count(i) > 0));
        send({{"action", "prepare_switcher"}, {"tabs", tabs}, {"selectedIndex", m_switch->selected}});
        QJsonArray rest;
        for (int i : byDistance(count, m_switch->selected)) {
            if (!first.count(i))
                rest.append(QJsonObject{{"id", m_switch->tabs[size_t(i)].id}, {"thumbnail", thumbnailOf(m_switch->tabs[size_t(i)].id)}});
        }
        if (!rest.isEmpty())
            send({{"action", "add_thumbnails"}, {"thumbnails", rest}});
    }

    // A tab list as large as asked (below the host's limit), every tab
    // with its picture.
    QByteArray bigFrame(qsizetype bytes) const
    {
        bytes = std::min(bytes, kFrameBudget);
        const qsizetype each = thumbnailOf(0).size() + 120;
        const int count = int(std::max<qsizetype>(1, bytes / each));
        QJsonArray tabs;
        for (const Tab &tab : tabList(count))
            tabs.append(tabObject(tab, true));
        return QJsonDocument(QJsonObject{{"action", "show_switcher"}, {"tabs", tabs}, {"selectedIndex", 1}})
            .toJson(QJsonDocument::Compact);
    }

    // False when the browser is to leave.
    bool command()
    {
        char buffer[4096];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0) {
            m_commandsOpen = false;
            return quit();
        }
        m_commands.append(buffer, got);
        qsizetype end;
        while ((end = m_commands.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = m_commands.left(end).simplified().split(' ');
            m_commands.remove(0, end + 1);
            const QByteArray &verb = words.value(0);
            if (verb == "ping") {
                send({{"action", "ping"}});
            } else if (verb == "big") {
                queueFrame(bigFrame(words.value(1).toLongLong()));
            } else if (verb == "big-die") {
                const QByteArray body = bigFrame(words.value(1).toLongLong());
                const uint32_t length = uint32_t(body.size());
                QByteArray frame(reinterpret_cast<const char *>(&length), 4);
                frame += body;
                const qsizetype cut = frame.size() * std::clamp(words.value(2).toInt(), 0, 100) / 100;
                ::fcntl(m_toHost, F_SETFL, 0);
                m_out.append(frame.left(cut));
                while (!m_out.isEmpty()) {
                    const ssize_t written = ::write(m_toHost, m_out.constData(), size_t(m_out.size()));
                    if (written <= 0)
                        break;
                    m_out.remove(0, written);
                }
                ::kill(::getpid(), SIGKILL);
            } else if (verb == "die") {
                ::kill(::getpid(), SIGKILL);
            } else if (verb == "quit") {
                return quit();
            }
        }
        return true;
    }

    // A browser that quits closes the channel and does not wait.
    bool quit()
    {
        if (m_toHost >= 0)
            ::close(m_toHost);
        if (m_fromHost >= 0)
            ::close(m_fromHost);
        m_toHost = m_fromHost = -1;
        return false;
    }

    void hostEnded()
    {
        int status = 0;
        if (::waitpid(m_host, &status, WNOHANG) != m_host)
            return;
        ::close(m_hostExit);
        m_hostExit = -1;
        say("exited " + QByteArray::number(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status)));
    }

    struct Switch {
        std::vector<Tab> tabs;
        int selected = 0;
        bool shown = false;
        bool prepared = false;
    };

    Options m_o;
    std::vector<QString> m_thumbnails;
    xcb_connection_t *m_x = nullptr;
    pid_t m_host = -1;
    int m_toHost = -1;
    int m_fromHost = -1;
    int m_hostExit = -1;
    bool m_commandsOpen = true;
    bool m_hostPrepares = false;
    QByteArray m_in;
    QByteArray m_out;
    QByteArray m_commands;
    std::optional<Switch> m_switch;
    std::optional<Clock::time_point> m_prepareAt;
};

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    Browser browser(parse(argc, argv));
    browser.start();
    return browser.run();
}
