#include "folderdialog.h"

#include <QDir>
#include <QFileDialog>

QString withTrailingSeparator(const QString &folder)
{
    return folder.endsWith(QDir::separator()) ? folder : folder + QDir::separator();
}

QString BrowseForFolder(const QString &Title, unsigned Flags)
{
    // Qt's own dialog, not the desktop's: only it can show the title above the folders.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, (Flags & BIF_RETURNONLYFSDIRS) != 0);
    dialog.setLabelText(QFileDialog::LookIn, Title);
    // Open where people keep their folders, not wherever the program was started from.
    dialog.setDirectory(QDir::homePath());
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return QString();
    return withTrailingSeparator(QDir::toNativeSeparators(chosen.constFirst()));
}
