// Loaded into the installed program with LD_PRELOAD by fresh-install.sh: once
// the window is up it types the page address TESSAVO_CHECK_PAGE and the folder
// TESSAVO_CHECK_FOLDER, presses Go! and waits for the box that ends the run.
// It prints what it saw and ends the program: exit code 0 when the box says
// "Done!", 1 for any other box, 2 when none comes within a minute.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

QWidget *findWindow()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->findChild<QPushButton *>(QStringLiteral("btnFindLinks")))
            return top;
    }
    return nullptr;
}

// The names of this process's children: the browser's processes.
QStringList childProcesses()
{
    QStringList names;
    const QString self = QString::number(::getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLocal8Bit(stat.readAll());
        const int close = line.lastIndexOf(u')');
        const QStringList after = line.mid(close + 2).split(u' ');
        if (after.size() > 1 && after.at(1) == self)
            names.append(line.mid(line.indexOf(u'(') + 1, close - line.indexOf(u'(') - 1));
    }
    return names;
}

void finish(int code, const QString &what)
{
    std::printf("startcheck: %s\n", qPrintable(what));
    std::fflush(stdout);
    QCoreApplication::exit(code);
}

void watch(QWidget *window, QElapsedTimer clock)
{
    for (QMessageBox *box : window->findChildren<QMessageBox *>()) {
        if (!box->isVisible())
            continue;
        const auto *list = window->findChild<QListWidget *>(QStringLiteral("lstbxlinks"));
        QStringList entries;
        for (int i = 0; list && i < list->count(); ++i)
            entries.append(list->item(i)->text());
        std::printf("startcheck: list: %s\n", qPrintable(entries.join(u' ')));
        std::printf("startcheck: browser processes: %s\n", qPrintable(childProcesses().join(u' ')));
        finish(box->text() == u"Done!" ? 0 : 1,
               QStringLiteral("box \"%1\" titled \"%2\"").arg(box->text(), box->windowTitle()));
        return;
    }
    if (clock.elapsed() > 60000) {
        finish(2, QStringLiteral("no box within a minute"));
        return;
    }
    QTimer::singleShot(100, window, [window, clock] { watch(window, clock); });
}

void start()
{
    QWidget *window = findWindow();
    if (!window) {
        QTimer::singleShot(100, start);
        return;
    }
    std::printf("startcheck: window \"%s\" is up, icon sizes %lld\n", qPrintable(window->windowTitle()),
                static_cast<long long>(window->windowIcon().availableSizes().size()));
    window->findChild<QPlainTextEdit *>(QStringLiteral("Memo1"))
            ->setPlainText(qEnvironmentVariable("TESSAVO_CHECK_PAGE"));
    window->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(qEnvironmentVariable("TESSAVO_CHECK_FOLDER"));
    window->findChild<QPushButton *>(QStringLiteral("btnFindLinks"))->click();
    QElapsedTimer clock;
    clock.start();
    watch(window, clock);
}

void scheduleStart()
{
    QTimer::singleShot(0, start);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(scheduleStart)
