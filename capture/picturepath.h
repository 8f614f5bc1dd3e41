#pragma once

#include <QString>

// Where the picture of an address goes. The folder text is a plain prefix of
// the path; the file name is the address by the name rule, shortened where
// the last part of the path would be longer than the folder's file system
// takes for one name.
struct PicturePath
{
    QString path;
    QString fileName;         // as the list shows it
    bool shortened = false;
};

PicturePath picturePath(const QString &folderText, const QString &address);

// The longest name, in bytes, that the file system of folder takes: what it
// says, or 255 where it cannot tell (a missing folder, say).
qsizetype fileNameLimit(const QString &folder);
