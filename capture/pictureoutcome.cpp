#include "pictureoutcome.h"

#include <QCoreApplication>
#include <QLocale>

QString PictureOutcome::description() const
{
    if (!saved)
        return QCoreApplication::translate("PictureOutcome", "Not saved: %1.").arg(reason);
    QString text = QCoreApplication::translate("PictureOutcome", "Saved: %1 bytes.").arg(QLocale().toString(size));
    if (incomplete)
        text += u'\n'
                + QCoreApplication::translate("PictureOutcome",
                                              "Incomplete: its data ends before the end of the picture.");
    if (shortened)
        text += u'\n'
                + QCoreApplication::translate("PictureOutcome",
                                              "The name from its address is too long for the file system, "
                                              "so it was shortened to this one.");
    if (attempts > 1)
        text += u'\n' + QCoreApplication::translate("PictureOutcome", "Asked %1 times.").arg(attempts);
    return text;
}
