// SPDX-License-Identifier: MIT
#include "SmallFiles.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo {

namespace {

// Opens, reads and replaces small files so that a caller gets either the whole result or a reason.
// readSmallFile goes through openRegularFile, which examines the opened descriptor and not the
// path, so the check and the reads concern the same file. writeFileAtomically clears out dead
// writers' temporaries, fills a new one and renames it; a failure after the temporary was created
// unlinks it again. Error texts are taken from errno before a close or unlink can change it.
QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

const char kTemporaryMark[] = ".tmp-";

// "<name>.tmp-<pid>-XXXXXX" whose writer no longer runs. A live writer's
// temporary is left alone: it is about to be renamed.
void removeStaleTemporaries(const QByteArray &folder, const QByteArray &name)
{
    DIR *dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (!dir)
        return;
    const QByteArray prefix = name + kTemporaryMark;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray candidate(entry->d_name);
        if (!candidate.startsWith(prefix))
            continue;
        const QByteArray rest = candidate.mid(prefix.size());
        const qsizetype dash = rest.indexOf('-');
        // For "4321-Ab12Cd" the dash is at 4 and 11 - 4 - 1 = 6 characters follow, as mkostemp
        // makes them. A name without a pid or with another tail length is not ours to delete.
        if (dash <= 0 || rest.size() - dash - 1 != 6)
            continue;
        bool ok = false;
        const long pid = rest.left(dash).toLong(&ok);
        // Only ESRCH proves that the writer is gone. EPERM means a live process of another user,
        // and a pid that was reused merely keeps the file a while longer. Zero is refused because
        // kill() would probe our own process group.
        if (!ok || pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace

int openRegularFile(const QString &path, int flags, mode_t mode, FollowLinks links, QString *error, struct stat *info)
{
    flags |= O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == FollowLinks::No)
        flags |= O_NOFOLLOW;
    const int fd = ::open(QFile::encodeName(path).constData(), flags, mode);
    if (fd < 0) {
        if (error)
            *error = errorText(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after the close, and never ENOENT: readSmallFile takes ENOENT for a missing file,
        // and something that is not a regular file must come out as unreadable.
        errno = EINVAL;
        if (error)
            *error = QStringLiteral("not a regular file");
        return -1;
    }
    if (info)
        *info = st;
    return fd;
}

SmallFile readSmallFile(const QString &path, qint64 maxBytes, FollowLinks links)
{
    QString error;
    struct stat st {};
    const int fd = openRegularFile(path, O_RDONLY, 0, links, &error, &st);
    if (fd < 0) {
        // A dangling link counts as missing when links are followed, as it
        // would for any reader.
        if (errno == ENOENT)
            return {SmallFile::Status::Missing, {}, {}};
        return {SmallFile::Status::Unreadable, {}, error};
    }
    const QString tooLarge = QStringLiteral("larger than %1 bytes").arg(maxBytes);
    if (st.st_size > maxBytes) {
        ::close(fd);
        return {SmallFile::Status::Unreadable, {}, tooLarge};
    }
    // Sized by fstat, plus one byte that tells a file that grew past the
    // cap while we read from one at the cap.
    QByteArray bytes(static_cast<qsizetype>(st.st_size) + 1, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        // A full buffer does not mean the end of the file, only a read of 0 does. A file of 100
        // bytes gets a buffer of 101 and ends without growing; one that reports size 0 but has
        // content starts with 1 byte and grows to 1 * 2 + 4096 = 4098.
        if (done == bytes.size()) {
            if (done > maxBytes)
                break;
            bytes.resize(static_cast<qsizetype>(std::min<qint64>(maxBytes + 1, done * 2 + 4096)));
        }
        const ssize_t got = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const QString why = errorText(errno);
            ::close(fd);
            return {SmallFile::Status::Unreadable, {}, why};
        }
        if (got == 0)
            break;
        done += got;
    }
    ::close(fd);
    if (done > maxBytes)
        return {SmallFile::Status::Unreadable, {}, tooLarge};
    bytes.truncate(static_cast<qsizetype>(done));
    return {SmallFile::Status::Read, std::move(bytes), {}};
}

std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &bytes, mode_t mode,
                                           FollowLinks links, bool durable)
{
    QString target = path;
    // A rename onto the link would replace the link itself, so the target is looked up first and
    // the temporary is made in the target's folder.
    if (links == FollowLinks::Yes) {
        const QFileInfo info(path);
        if (info.isSymLink())
            target = info.symLinkTarget();
    }
    const QByteArray encoded = QFile::encodeName(target);
    const qsizetype slash = encoded.lastIndexOf('/');
    // "/a" keeps "/" as its folder; a bare "a" has an empty one, which is opened as ".".
    const QByteArray folder = slash < 0 ? QByteArray() : encoded.left(slash == 0 ? 1 : slash);
    const QByteArray name = encoded.mid(slash + 1);
    removeStaleTemporaries(folder, name);

    // In the same folder as the target, because rename() does not work across file systems.
    QByteArray temporary = encoded + kTemporaryMark + QByteArray::number(::getpid()) + "-XXXXXX";
    // mkostemp writes the real name over the X's in place; the later unlink and rename depend on
    // that.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errorText(errno);
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return errorText(error);
    };
    // mkostemp creates the file with mode 0600. fchmod sets the wanted mode exactly, without the
    // umask, and before the file appears under its final name.
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    const char *data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        // A write that takes nothing counts as an I/O error, otherwise the loop could spin
        // forever.
        if (written <= 0)
            return fail(written < 0 ? errno : EIO);
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (durable && ::fdatasync(fd) != 0)
        return fail(errno);
    // Some file systems report a failed write only at close. The descriptor is given up either
    // way, so this path does not use fail(), which would close it a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return errorText(error);
    }
    if (::rename(temporary.constData(), encoded.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return errorText(error);
    }
    return std::nullopt;
}

} // namespace vexlo
