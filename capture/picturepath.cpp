#include "picturepath.h"

#include "picturename.h"

#include <QFile>

#include <unistd.h>

qsizetype fileNameLimit(const QString &folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder).constData(),
                                  _PC_NAME_MAX);
    return limit > 0 ? qsizetype(limit) : 255;
}

PicturePath picturePath(const QString &folderText, const QString &address)
{
    // Whatever follows the folder text's last separator starts the file name.
    const qsizetype slash = folderText.lastIndexOf(u'/');
    const QString folder = folderText.left(slash + 1);
    const QString lead = folderText.mid(slash + 1);

    const QString name = pictureFileName(address);
    const QString fitted = fittedFileName(name, fileNameLimit(folder) - lead.toUtf8().size());
    return { folderText + fitted, fitted, fitted != name };
}
