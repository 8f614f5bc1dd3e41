#include "picturefile.h"

#include <QSaveFile>

namespace {

// Retries a short write, so the one that fails tells why ("File too large").
bool writeAll(QSaveFile &file, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += qsizetype(written);
    }
    return true;
}

} // namespace

bool writePictureFile(const QString &path, const QByteArray &bytes, QString *errorString)
{
    QSaveFile file(path);
    // Never fall back to writing in place: a failed write must not cost the old picture.
    file.setDirectWriteFallback(false);
    // Unbuffered, so a failed write shows here: with Qt's write buffer, a flush
    // that fails inside commit() goes unreported (Qt 6.4), and a truncated file
    // would be renamed over the old picture.
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && writeAll(file, bytes) && file.commit())
        return true;
    if (errorString)
        *errorString = file.errorString();
    return false;   // the destructor removes the temporary file
}
