#include "picturefile.h"

#include <QSaveFile>

bool writePictureFile(const QString &path, const QByteArray &bytes, QString *errorString)
{
    QSaveFile file(path);
    // Never fall back to writing in place: a failed write must not cost the old picture.
    file.setDirectWriteFallback(false);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (errorString)
        *errorString = file.errorString();
    return false;   // the destructor removes the temporary file
}
