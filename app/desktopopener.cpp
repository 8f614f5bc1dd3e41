#include "desktopopener.h"

#include "messagebox.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QUrl>

#include <sys/mman.h>
#include <unistd.h>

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

// What the opener said: its last lines, if it said more than a box shows.
QString openerSaid(int output)
{
    constexpr qsizetype Most = 2000;
    QByteArray said(Most, Qt::Uninitialized);
    const off_t size = ::lseek(output, 0, SEEK_END);
    const off_t from = size > Most ? size - Most : 0;
    const ssize_t read = size > 0 ? ::pread(output, said.data(), size_t(size - from), from) : 0;
    said.truncate(read > 0 ? read : 0);
    return QString::fromLocal8Bit(said).trimmed();
}

void tellOpenerFailed(QWidget *owner, const QString &path, const QString &what, const QString &said)
{
    QString text = QCoreApplication::translate("EntryActions", "%1 could not be opened: %2.")
                           .arg(QDir::toNativeSeparators(path), what);
    if (!said.isEmpty())
        text += QStringLiteral("\n\n") + QCoreApplication::translate("EntryActions", "It said: %1").arg(said);
    showModalBox(owner, QMessageBox::Warning, text);
}

} // namespace

void openWithTheDesktop(QWidget *owner, const QString &path)
{
    // The desktop hands a file to xdg-open, which a minimal system lacks, or
    // which finds no program for it; then nothing opens, and only a
    // terminal would show why. So it is run here, to hear how it ended.
    // Without a parent: a process that is destroyed is killed, and xdg-open
    // may wait for the viewer it starts, which outlives the window.
    auto *opener = new QProcess;
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({ path });
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    // What it says goes to memory that is the opener's as much as ours, not
    // to a pipe that breaks as the window closes while a viewer still writes.
    const int output = ::memfd_create("tessavo-opener", MFD_CLOEXEC);
    if (output >= 0) {
        opener->setChildProcessModifier([output] {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
        });
    }
    const QPointer<QWidget> window(owner);
    const auto done = [opener, output] {
        if (output >= 0)
            ::close(output);
        opener->deleteLater();
    };
    QObject::connect(opener, &QProcess::errorOccurred, opener, [=](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;   // finished() follows
        if (window)
            showModalBox(window, QMessageBox::Warning,
                         QCoreApplication::translate("EntryActions",
                                                     "No program could open %1.\n\nInstalling the package xdg-utils "
                                                     "gives the desktop one.")
                                 .arg(QDir::toNativeSeparators(path)));
        done();
    });
    QObject::connect(opener, &QProcess::finished, opener, [=](int status, QProcess::ExitStatus how) {
        if (window && (how != QProcess::NormalExit || status != 0)) {
            const QString what = how == QProcess::NormalExit
                    ? QCoreApplication::translate("EntryActions", "xdg-open ended with status %1").arg(status)
                    : QCoreApplication::translate("EntryActions", "xdg-open crashed");
            tellOpenerFailed(window, path, what, output >= 0 ? openerSaid(output) : QString());
        }
        done();
    });
    opener->start();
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
