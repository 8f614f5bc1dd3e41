#include "picturefile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A temporary file in the folder renamed over the final name: readers see the
// old picture or the new one, never part of one, and a failure at any step
// leaves the old one as it was. The data is not synced to disk before the
// rename: a sync per picture waits on the disk and costs more than the
// download on a fast network, and wget, curl and the page-to-file programs a
// user compares with do not sync either. What the rename protects against is
// the program's own failures (a full disk, a refused name, being killed).

namespace {

// Where a symbolic link of that name points: the picture replaces the link's
// target, so the link stays.
QString replacedFile(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; info.isSymLink(); ++depth) {
        if (depth == 40)   // a loop: replace the link itself
            return path;
        info.setFile(info.symLinkTarget());
    }
    return info.filePath();
}

// Opens a new file next to target, named after it. Returns -1 with errno set.
int createTemporary(const QByteArray &target, mode_t mode, QByteArray *temporary)
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray candidate = target + '.';
        for (int i = 0; i < 6; ++i)
            candidate += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters) - 1)];
        const int fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            *temporary = candidate;
            return fd;
        }
    }
    return -1;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += written;
    }
    return true;
}

} // namespace

bool writePictureFile(const QString &path, const QByteArray &bytes, QString *errorString)
{
    const QByteArray target = QFile::encodeName(replacedFile(path));

    // A picture that replaces another keeps its permissions; a new one gets
    // those of any new file (the umask applies to both).
    struct stat existing;
    const mode_t mode = ::stat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode)
            ? existing.st_mode & 07777
            : 0666;

    QByteArray temporary;
    const int fd = createTemporary(target, mode, &temporary);
    bool ok = fd >= 0 && writeAll(fd, bytes);
    int error = errno;
    // Some file systems report a failed write only when the file is closed.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.constData(), target.constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (ok)
        return true;

    if (fd >= 0)
        ::unlink(temporary.constData());
    if (errorString)
        *errorString = qt_error_string(error);
    return false;
}
