#pragma once

#include <QString>

class QWidget;

// Hands a file or a folder to the desktop. Where the desktop has no program
// to open it with, a box over owner tells the user what to install; where
// its program fails, a box names what was to be opened and what it said.

// Opens path with the desktop's program for it, xdg-open, without waiting
// for it: a box comes once it has failed.
void openWithTheDesktop(QWidget *owner, const QString &path);

// What the file manager is asked to show.
enum class InFileManager {
    ItemInItsFolder,   // a file, selected in its folder
    Folder,            // a folder itself
};

// Shows path in the desktop's file manager where it offers that over D-Bus
// (org.freedesktop.FileManager1); otherwise opens the folder as
// openWithTheDesktop() does: path's own folder for an item, path itself
// for a folder.
void showInFileManager(QWidget *owner, const QString &path, InFileManager what);
