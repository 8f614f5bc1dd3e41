#include "desktopopener.h"

#include "messagebox.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

// The desktop's file manager, where it offers to show files and folders.
const QString FileManager = QStringLiteral("org.freedesktop.FileManager1");

bool fileManagerOnTheBus()
{
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    return bus->isServiceRegistered(FileManager).value() || bus->activatableServiceNames().value().contains(FileManager);
}

} // namespace

void openWithTheDesktop(QWidget *owner, const QString &path)
{
    // The desktop hands a file to xdg-open, which a minimal system lacks;
    // then nothing opens and nothing says so.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return;
    showModalBox(owner, QMessageBox::Warning,
                 QCoreApplication::translate("EntryActions",
                                             "No program could open %1.\n\nInstalling the package xdg-utils gives "
                                             "the desktop one.")
                         .arg(QDir::toNativeSeparators(path)));
}

void showInFileManager(QWidget *owner, const QString &path, InFileManager what)
{
    if (fileManagerOnTheBus()) {
        const QString method = what == InFileManager::Folder ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems");
        QDBusMessage call = QDBusMessage::createMethodCall(FileManager, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           FileManager, method);
        call << QStringList(QUrl::fromLocalFile(path).toString()) << QString();
        QDBusConnection::sessionBus().asyncCall(call);
        return;
    }
    openWithTheDesktop(owner, what == InFileManager::Folder ? path : QFileInfo(path).absolutePath());
}
