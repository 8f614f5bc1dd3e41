#pragma once

#include <QString>

// True when an image address ends in "JPG" or "JPEG", the letters a to z
// compared without case. Nothing else about the address is looked at: a
// query after the suffix ("a.jpg?size=2") fails, "photojpg" and "jpg" pass.
bool hasJpegSuffix(const QString &address);

// The file name of a picture: its address with every ":", "/" and "\"
// removed, so it can never name another folder.
QString pictureFileName(const QString &address);
