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

// For a file system that refused where's name as too long though it said it
// takes it: the name by the rule fitted into ShortNameBytes, the fewest a
// common file system takes (eCryptfs). where itself when the name is no
// longer than that, or cannot be fitted.
PicturePath shorterPicturePath(const PicturePath &where, const QString &address);
constexpr qsizetype ShortNameBytes = 143;

// The longest name, in bytes, that the file system of folder takes: what it
// says, up to 255 (FAT and exFAT say 1530 and take 255 UTF-16 units, which
// 255 bytes of UTF-8 never pass), or 255 where it cannot tell (a missing
// folder, say).
qsizetype fileNameLimit(const QString &folder);
constexpr qsizetype LongestNameBytes = 255;
