#include "picturefile.h"

#include "jpegheader.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

QByteArray folderOf(const QByteArray &target)
{
    const qsizetype slash = target.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : target.left(slash);
}

// A link that another user may have planted: one in a sticky folder that
// others can write to, and not owned by us. The kernel will not follow such
// links either (protected_symlinks).
bool isForeignLinkInSharedFolder(const QByteArray &link, const struct stat &linkStatus)
{
    struct stat folder;
    if (::stat(folderOf(link).constData(), &folder) != 0)
        return true;   // cannot tell: do not follow
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return shared && linkStatus.st_uid != ::geteuid();
}

// The file a save at path replaces: links followed, except those that are
// not safe to follow, which are replaced themselves.
QByteArray replacedFile(const QString &path)
{
    const QByteArray start = QFile::encodeName(path);
    QByteArray current = start;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status;
        if (::lstat(current.constData(), &status) != 0 || !S_ISLNK(status.st_mode)
            || isForeignLinkInSharedFolder(current, status))
            return current;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(current.constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size())
            return current;
        target.truncate(length);
        current = target.startsWith('/') ? target : folderOf(current) + '/' + target;
    }
    return start;   // a loop: replace the link itself
}

// A short name in folder that nothing has yet: its length does not depend
// on the picture's, so every name the file system takes can be saved.
QByteArray temporaryName(const QByteArray &folder)
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = folder + "/.tessavo-";
    for (int i = 0; i < 8; ++i)
        name += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters) - 1)];
    return name;
}

// Errors of a rename whose temporary file was made in the same folder: the
// folder is there and writable, so what failed is this name (a folder in the
// way, a file of another user's in a sticky folder, a character or encoding
// that FAT and exFAT refuse).
bool isNameOnlyError(int error)
{
    return error == EISDIR || error == ENOTEMPTY || error == EEXIST || error == EPERM || error == EACCES
            || error == EINVAL || error == EILSEQ;
}

constexpr int NameAttempts = 100;

// size bytes from offset, fewer only at the end of the file or on an error.
qsizetype readAt(int fd, char *data, qsizetype size, qint64 offset)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t read = ::pread(fd, data + done, size_t(size - done), off_t(offset + done));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        done += read;
    }
    return done;
}

} // namespace

PictureFile::PictureFile(const QString &path, Temporary temporary)
    : m_target(replacedFile(path))
    , m_kind(temporary)
{
}

PictureFile::~PictureFile()
{
    discard();
}

bool PictureFile::open()
{
    // A picture that replaces another keeps its permissions; a new one gets
    // those of any new file. The umask applies to both.
    struct stat existing;
    const mode_t mode = ::stat(m_target.constData(), &existing) == 0 && S_ISREG(existing.st_mode)
            ? existing.st_mode & 07777
            : 0666;

    if (m_kind == Temporary::Unnamed) {
        m_fd = ::open(folderOf(m_target).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (m_fd >= 0)
            return true;
        if (errno != EOPNOTSUPP && errno != EISDIR)
            return fail(errno);
        // This file system cannot: a named one, then.
    }
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const QByteArray name = temporaryName(folderOf(m_target));
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_temporary = name;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    return fail(errno);
}

bool PictureFile::write(QByteArrayView bytes)
{
    if (m_fd < 0)
        return false;
    m_end.feed(bytes);
    if (m_gathered.size() + bytes.size() > GatherLimit && !writeGathered())
        return false;
    if (bytes.size() >= GatherLimit) {
        if (!writeOut(bytes))
            return false;
    } else {
        m_gathered.append(bytes);
    }
    m_size += bytes.size();
    return true;
}

bool PictureFile::flush()
{
    const bool ok = writeGathered();
    m_gathered = QByteArray();
    return ok;
}

// Keeps the memory for the next pieces.
bool PictureFile::writeGathered()
{
    const bool ok = writeOut(m_gathered);
    m_gathered.truncate(0);
    return ok;
}

bool PictureFile::writeOut(QByteArrayView bytes)
{
    if (m_fd < 0)
        return false;
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t written = ::write(m_fd, bytes.data() + done, size_t(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        done += written;
    }
    return true;
}

bool PictureFile::readsAsJpeg()
{
    if (m_fd < 0 || m_size == 0 || !flush())
        return false;
    // Only the start: the header ends long before a picture does.
    QByteArray start(qMin<qint64>(m_size, HeaderLimit), Qt::Uninitialized);
    start.truncate(readAt(m_fd, start.data(), start.size(), 0));
    return readsAsJpegHeader(start);
}

// An unnamed file is linked under a temporary name first: a link cannot
// replace an existing file, a rename can.
bool PictureFile::nameTemporary()
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const QByteArray name = temporaryName(folderOf(m_target));
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
            m_temporary = name;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    return fail(errno);
}

bool PictureFile::commit()
{
    if (m_fd < 0 || !flush() || (m_temporary.isEmpty() && !nameTemporary())) {
        discard();
        return false;
    }
    // Some file systems report a failed write only when the file is closed.
    if (::close(std::exchange(m_fd, -1)) != 0) {
        fail(errno);
        discard();
        return false;
    }
    return renameTemporary();
}

bool PictureFile::commitAs(const QString &path)
{
    if (!m_nameTooLong)
        return false;
    m_target = replacedFile(path);
    m_error = 0;
    m_nameOnly = false;
    m_nameTooLong = false;
    return renameTemporary();
}

bool PictureFile::renameTemporary()
{
    m_replacedOther = targetHoldsOther();
    if (::rename(m_temporary.constData(), m_target.constData()) == 0) {
        m_temporary.clear();
        return true;
    }
    fail(errno);
    // A name too long waits under the temporary one for another; a path
    // too long as a whole would be too long for every picture.
    m_nameTooLong = m_error == ENAMETOOLONG && m_target.size() < PATH_MAX;
    m_nameOnly = isNameOnlyError(m_error);
    if (!m_nameTooLong)
        discard();
    return false;
}

// Read only where a file of the same size is there already: a folder saved
// into again, or two addresses of one name.
bool PictureFile::targetHoldsOther() const
{
    // Not through a link that is to be replaced itself, nor waiting on a pipe.
    const int target = ::open(m_target.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (target < 0)
        return errno != ENOENT && errno != ENOTDIR;
    struct stat status;
    const bool sameSize = ::fstat(target, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == m_size;
    const int temporary = sameSize ? ::open(m_temporary.constData(), O_RDONLY | O_CLOEXEC) : -1;
    bool other = temporary < 0;
    constexpr qint64 Piece = 64 * 1024;
    QByteArray mine(other ? 0 : qMin(Piece, m_size), Qt::Uninitialized);
    QByteArray theirs(mine.size(), Qt::Uninitialized);
    for (qint64 offset = 0; !other && offset < m_size; offset += Piece) {
        const qsizetype piece = qsizetype(qMin(Piece, m_size - offset));
        other = readAt(temporary, mine.data(), piece, offset) != piece
                || readAt(target, theirs.data(), piece, offset) != piece
                || std::memcmp(mine.constData(), theirs.constData(), size_t(piece)) != 0;
    }
    if (temporary >= 0)
        ::close(temporary);
    ::close(target);
    return other;
}

void PictureFile::discard()
{
    m_gathered = QByteArray();
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_temporary.isEmpty())
        ::unlink(std::exchange(m_temporary, QByteArray()).constData());
}

QString PictureFile::errorString() const
{
    return m_error ? qt_error_string(m_error) : QString();
}

bool PictureFile::fail(int error)
{
    if (!m_error)
        m_error = error;
    return false;
}
