#include "picturefile.h"

#include "jpegheader.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

QByteArray replacedFile(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; info.isSymLink(); ++depth) {
        if (depth == 40)   // a loop: replace the link itself
            return QFile::encodeName(path);
        info.setFile(info.symLinkTarget());
    }
    return QFile::encodeName(info.filePath());
}

QByteArray folderOf(const QByteArray &target)
{
    const qsizetype slash = target.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : target.left(slash);
}

// A name next to target that nothing has yet.
QByteArray temporaryName(const QByteArray &target)
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = target + '.';
    for (int i = 0; i < 6; ++i)
        name += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters) - 1)];
    return name;
}

constexpr int NameAttempts = 100;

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
        const QByteArray name = temporaryName(m_target);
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
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t written = ::write(m_fd, bytes.data() + done, size_t(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        done += written;
        m_size += written;
    }
    return true;
}

bool PictureFile::readsAsJpeg() const
{
    if (m_fd < 0 || m_size == 0)
        return false;
    // Mapped, not read: only the header's pages are touched.
    void *mapped = ::mmap(nullptr, size_t(m_size), PROT_READ, MAP_SHARED, m_fd, 0);
    if (mapped == MAP_FAILED)
        return readsAsJpegHeader(readBack());   // a file system that cannot map
    const bool reads = readsAsJpegHeader(QByteArrayView(static_cast<const char *>(mapped), m_size));
    ::munmap(mapped, size_t(m_size));
    return reads;
}

QByteArray PictureFile::readBack() const
{
    QByteArray bytes(m_size, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t read = ::pread(m_fd, bytes.data() + done, size_t(bytes.size() - done), done);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        done += read;
    }
    bytes.truncate(done);
    return bytes;
}

// An unnamed file is linked under a temporary name first: a link cannot
// replace an existing file, a rename can.
bool PictureFile::nameTemporary()
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const QByteArray name = temporaryName(m_target);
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
    if (m_fd < 0 || (m_temporary.isEmpty() && !nameTemporary())) {
        discard();
        return false;
    }
    const int fd = std::exchange(m_fd, -1);
    // Some file systems report a failed write only when the file is closed.
    const bool ok = ::close(fd) == 0 ? ::rename(m_temporary.constData(), m_target.constData()) == 0
                                      : false;
    if (!ok) {
        fail(errno);
        ::unlink(m_temporary.constData());
    }
    m_temporary.clear();
    return ok;
}

void PictureFile::discard()
{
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

bool writePictureFile(const QString &path, const QByteArray &bytes, QString *errorString)
{
    PictureFile file(path);
    if (file.open() && file.write(bytes) && file.commit())
        return true;
    if (errorString)
        *errorString = file.errorString();
    return false;
}
