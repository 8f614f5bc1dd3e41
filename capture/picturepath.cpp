#include "picturepath.h"

#include "picturename.h"

#include <QFile>

#include <unistd.h>

namespace {

// The address's name fitted into what is left of limit(folder) after the
// folder text's lead, whatever follows its last separator.
template<typename Limit>
PicturePath fittedPath(const QString &folderText, const QString &address, Limit limit)
{
    const qsizetype slash = folderText.lastIndexOf(u'/');
    const QString folder = folderText.left(slash + 1);
    const QString lead = folderText.mid(slash + 1);

    const QString name = pictureFileName(address);
    const QString fitted = fittedFileName(name, limit(folder) - lead.toUtf8().size());
    return { folderText + fitted, fitted, fitted != name };
}

} // namespace

qsizetype fileNameLimit(const QString &folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder).constData(),
                                  _PC_NAME_MAX);
    return limit > 0 ? qMin(qsizetype(limit), LongestNameBytes) : LongestNameBytes;
}

PicturePath picturePath(const QString &folderText, const QString &address)
{
    return fittedPath(folderText, address, fileNameLimit);
}

PicturePath shorterPicturePath(const PicturePath &where, const QString &address)
{
    const QString folderText = where.path.chopped(where.fileName.size());
    const PicturePath shorter = fittedPath(folderText, address, [](const QString &) { return ShortNameBytes; });
    return shorter.fileName.toUtf8().size() < where.fileName.toUtf8().size() ? shorter : where;
}
