#pragma once

#include <QString>
#include <QStringList>

class QThread;

// The browser's profile folders, in the temporary folder: one for each
// browser, named after the program that made it
// ("tessavo-browser-<pid>-XXXXXX"), removed when the browser ends.
//
// A program whose display goes away ends in exit(), without its
// destructors: the folders of browsers still running then go at that exit
// (removeAtExit()). A program that was killed leaves its folder behind; the
// next program removes it: a folder of this user that no running browser has as its
// profile and whose program is gone (one of an older program, which names
// none, once a minute old). Anything else stays: another user's folder, a
// symbolic link, a folder whose program or browser still runs. (The
// headless shell makes no SingletonLock that would name its browser.)
namespace ProfileFolders {

// The template a new folder is made from, for QTemporaryDir.
QString newFolderTemplate();

// Removes, in folder, what a program that is gone left; returns what it removed.
QStringList removeLeft(const QString &folder);

// removeLeft() of the temporary folder on a thread of its own, off the
// window's way; the thread is waited for as the application ends.
void removeLeftInBackground();

// Should the program end in exit() before forget(folder), browser is
// killed and folder removed then.
void removeAtExit(qint64 browser, const QString &folder);
void forget(const QString &folder);

} // namespace ProfileFolders
