// SPDX-License-Identifier: MIT
#include "HostProcess.h"

#include <QJsonDocument>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the program under test, a D-Bus daemon and an X server as child processes, and talks to
// them through pipes. The constructors start their child through spawn() and keep its pid, which
// the destructors use to stop and reap it. Messages to and from the tested program are JSON
// objects behind a 4-byte length; output is collected in m_out and m_err and parsed from there.
// The waiting methods turn their timeout into one deadline and keep draining stderr, so that a
// talkative child does not block on a full pipe. Once m_status is set the pid has been reaped and
// must not be signalled again.
extern char **environ;

namespace vexlo::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll() takes a negative timeout as "wait forever": a deadline 300 ms
// past gives 0, not -300.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what is available within the timeout; false at end of stream.
bool readSome(int fd, QByteArray &into, int timeoutMs)
{
    // A timeout also returns true, so the caller learns that the stream is still open, not that
    // data arrived.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return true;
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0)
        return got < 0 && errno == EINTR;
    into.append(buffer, got);
    return true;
}

// Copies the current environment without the names being overridden, then appends the overrides.
// Dropping the inherited entry matters: with "HOME=/tmp/x" given, the child must not also get the
// old HOME. Whole names are compared, so HOME does not affect HOMEDIR.
std::vector<std::string> environmentWith(const QStringList &overrides)
{
    std::vector<std::string> result;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const QString &o : overrides)
            replaced |= o.section(QLatin1Char('='), 0, 0).toStdString() == name;
        if (!replaced)
            result.push_back(text);
    }
    for (const QString &o : overrides)
        result.push_back(o.toStdString());
    return result;
}

// Starts the program with the given descriptors as stdin, stdout and stderr. dup2() clears
// close-on-exec on the copies, so they survive execve() while the O_CLOEXEC originals vanish. The
// argument and environment arrays are built before fork(), leaving the child only system calls to
// make. A program that cannot be executed shows up as exit code 127, not as an error here.
pid_t spawn(const QString &program, const QStringList &arguments, const std::vector<std::string> &environment,
            int in, int out, int err, const std::vector<int> &closeInChild)
{
    std::vector<std::string> argStrings{program.toStdString()};
    for (const QString &a : arguments)
        argStrings.push_back(a.toStdString());
    // Pointers are taken after argStrings is complete, as further growth could move the strings
    // and leave them dangling.
    std::vector<char *> argv;
    for (auto &a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // execve() wants pointers to non-const char, which the const parameter cannot give.
    std::vector<std::string> envCopy = environment;
    std::vector<char *> envp;
    for (auto &e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (int fd : closeInChild)
            ::close(fd);
        // The test runner may ignore these; a browser gives default dispositions.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

} // namespace

QString vexloBinary()
{
    // The package tests run the same cases against the installed program.
    const QString installed = qEnvironmentVariable("VEXLO_TEST_BINARY");
    // An unset and an empty variable both select the path fixed at build time.
    return installed.isEmpty() ? QStringLiteral(VEXLO_BINARY) : installed;
}

// Blocks until the daemon prints its address, its output ends or five seconds pass, and throws if
// no address came. The parent closes its own copy of the write end; otherwise a daemon that died
// early would not show as end of stream.
PrivateBus::PrivateBus()
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    m_pid = spawn(QStringLiteral("/usr/bin/dbus-daemon"),
                  {QStringLiteral("--config-file=" VEXLO_PRIVATE_BUS_CONFIG), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")},
                  environmentWith({}), devnull, out[1], devnull, {out[0]});
    ::close(out[1]);
    ::close(devnull);
    QByteArray text;
    const auto deadline = Clock::now() + 5s;
    while (!text.contains('\n') && Clock::now() < deadline) {
        if (!readSome(out[0], text, remainingMs(deadline)))
            break;
    }
    ::close(out[0]);
    m_address = QString::fromUtf8(text.left(text.indexOf('\n')).trimmed());
    if (m_address.isEmpty())
        throw std::runtime_error("dbus-daemon did not start");
}

// Works like PrivateBus but allows ten seconds and does not throw. If no complete line arrives
// m_display stays as it was, so callers must check it. Output of "99" and a newline becomes ":99".
PrivateDisplay::PrivateDisplay()
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Xvfb picks a free display number itself and writes it once it accepts clients.
    m_pid = spawn(QStringLiteral("/usr/bin/Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                  environmentWith({}), devnull, out[1], devnull, {out[0]});
    ::close(out[1]);
    ::close(devnull);
    QByteArray text;
    const auto deadline = Clock::now() + 10s;
    while (!text.contains('\n') && Clock::now() < deadline) {
        if (!readSome(out[0], text, remainingMs(deadline)))
            break;
    }
    ::close(out[0]);
    if (text.contains('\n'))
        m_display = QStringLiteral(":") + QString::fromLatin1(text.trimmed());
}

PrivateDisplay::~PrivateDisplay()
{
    kill();
}

// A stopped server keeps its connections open, so clients see one that does not reply, not a
// disconnect.
void PrivateDisplay::pause()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGSTOP);
}

void PrivateDisplay::resume()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGCONT);
}

// SIGKILL also ends a server stopped by pause(). Resetting m_pid makes a second call, or the
// destructor after it, do nothing, and keeps a reused pid from being signalled.
void PrivateDisplay::kill()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

PrivateBus::~PrivateBus()
{
    // The check matters because kill() with pid -1 would address every process the caller may
    // signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

HostProcess::HostProcess(Options options)
{
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    QStringList env{QStringLiteral("HOME=") + options.home,
                    QStringLiteral("XDG_CONFIG_HOME=") + options.home + QStringLiteral("/.config")};
    if (!options.busAddress.isEmpty())
        env << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + options.busAddress;
    env << options.extraEnvironment;
    int childIn = in[0];
    if (!options.stdinPipe)
        childIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const QString program = options.program.isEmpty() ? vexloBinary() : options.program;
    // Nothing needs listing for closing in the child, since the pipe ends are O_CLOEXEC. The
    // parent then closes the child's ends: while it held out[1] or err[1], end of stream could not
    // be seen.
    m_pid = spawn(program, options.arguments, environmentWith(env), childIn, out[1], err[1], {});
    if (!options.stdinPipe)
        ::close(childIn);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    m_stdin = in[1];
    m_stdout = out[0];
    m_stderr = err[0];
    if (!options.stdinPipe)
        closeStdin();
}

// Gives no time for a clean exit: a child not yet reaped by waitForExit() is killed at once. A
// test that cares about the exit status must call waitForExit() first.
HostProcess::~HostProcess()
{
    closeStdin();
    if (!m_status && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_stdout >= 0)
        ::close(m_stdout);
    if (m_stderr >= 0)
        ::close(m_stderr);
}

// Repeats after partial writes, which pipes may produce for large data. On an error the rest is
// dropped without notice.
void HostProcess::writeRaw(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0 && m_stdin >= 0) {
        const ssize_t written = ::write(m_stdin, data, left);
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

void HostProcess::writeFrame(const QJsonObject &message)
{
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // The length is sent in the machine's own byte order and counts the body alone: "{}" is
    // preceded by 02 00 00 00 on a little-endian machine.
    const uint32_t length = static_cast<uint32_t>(body.size());
    QByteArray frame(reinterpret_cast<const char *>(&length), 4);
    writeRaw(frame + body);
}

void HostProcess::closeStdin()
{
    if (m_stdin >= 0) {
        ::close(m_stdin);
        m_stdin = -1;
    }
}

void HostProcess::closeStdout()
{
    if (m_stdout >= 0) {
        ::close(m_stdout);
        m_stdout = -1;
    }
}

// Waits at most 50 ms per call, so that callers looping on it return to stderr regularly even when
// stdout is silent. False means that stdout has ended or was closed, not that the time ran out.
bool HostProcess::fillStdout(Clock::time_point deadline)
{
    drainStderr(0);
    if (m_stdout < 0)
        return false;
    return readSome(m_stdout, m_out, std::min(remainingMs(deadline), 50));
}

// Buffered bytes are checked before the deadline, so a frame already received is returned even
// with a zero timeout. A partial frame stays in m_out for the next call. A body that is not valid
// JSON yields an empty object, not nullopt.
std::optional<QJsonObject> HostProcess::readFrame(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (m_out.size() >= 4) {
            uint32_t length = 0;
            std::memcpy(&length, m_out.constData(), 4);
            // For a length of 12 the buffer must hold 16 bytes; whatever follows them belongs to
            // the next frame and is kept.
            if (static_cast<uint32_t>(m_out.size()) >= 4 + length) {
                const QByteArray body = m_out.mid(4, length);
                m_out.remove(0, 4 + length);
                return QJsonDocument::fromJson(body).object();
            }
        }
        if (Clock::now() >= deadline || !fillStdout(deadline))
            return std::nullopt;
    }
}

// Frames with another action are read and discarded, so wait for actions in the order they are
// sent. The timeout covers the whole search, not each frame.
std::optional<QJsonObject> HostProcess::waitForAction(const QString &action, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const auto frame = readFrame(std::chrono::milliseconds(remainingMs(deadline)));
        if (!frame)
            return std::nullopt;
        if (frame->value(QLatin1String("action")).toString() == action)
            return frame;
    }
    return std::nullopt;
}

// Only the first read waits, up to timeoutMs; the loop then takes what is ready. At end of stream
// the descriptor becomes -1, and later calls return at once.
void HostProcess::drainStderr(int timeoutMs)
{
    if (m_stderr < 0)
        return;
    if (!readSome(m_stderr, m_err, timeoutMs)) {
        ::close(m_stderr);
        m_stderr = -1;
    }
    // Keep the pipe from filling while we wait on something else.
    while (m_stderr >= 0) {
        // Polled here because readSome() returns true for "nothing yet" as well; without this
        // check the loop would spin until the child closed stderr.
        pollfd p{m_stderr, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            break;
        if (!readSome(m_stderr, m_err, 0)) {
            ::close(m_stderr);
            m_stderr = -1;
        }
    }
}

QString HostProcess::log()
{
    drainStderr(0);
    return QString::fromUtf8(m_err);
}

// The offset counts bytes in m_err, not characters of log(). It waits only if nothing beyond the
// offset has been collected, and returns an empty array if nothing comes.
QByteArray HostProcess::logAfter(qsizetype from, std::chrono::milliseconds timeout)
{
    drainStderr(m_err.size() > from ? 0 : int(timeout.count()));
    return m_err.mid(from);
}

// Searches the log from the start of the process, so text from before the call matches too. Use
// logAfter() to look at new output alone.
bool HostProcess::waitForLog(const QString &text, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (log().contains(text))
            return true;
        if (Clock::now() >= deadline || m_stderr < 0)
            return log().contains(text);
        drainStderr(std::min(remainingMs(deadline), 50));
    }
}

void HostProcess::signal(int signal)
{
    if (!m_status)
        ::kill(m_pid, signal);
}

// Returns the exit code, or the negated signal number: exit(3) gives 3, death by SIGKILL gives -9.
// The result is kept because a child can be reaped just once, so later calls return it again. On
// timeout the child keeps running and nullopt is returned.
std::optional<int> HostProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!m_status) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        // A child blocked on a full stderr pipe would not get to exit, so it is drained between
        // checks. Stdout is not read here.
        drainStderr(0);
        ::usleep(2000);
    }
    // Collects what the child wrote just before it exited, so that log() is up to date on return.
    drainStderr(0);
    return m_status;
}

} // namespace vexlo::test
