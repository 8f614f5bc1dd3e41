#pragma once

#include <QString>

// True when an image address ends in "JPG" or "JPEG", the letters a to z
// compared without case. Nothing else about the address is looked at: a
// query after the suffix ("a.jpg?size=2") fails, "photojpg" and "jpg" pass.
bool hasJpegSuffix(const QString &address);

// The file name of a picture: its address with every ":", "/" and "\"
// removed, so it can never name another folder.
QString pictureFileName(const QString &address);

// A file name of at most maxBytes bytes of UTF-8. A name that fits comes back
// as it is. A longer one keeps its start and its ending (the extension, or
// the jpg/jpeg letters of a name without a dot), with "~" and 16 hex digits
// of the SHA-256 of the whole name between them: the same name always gives
// the same short one, different names different ones, and no character is
// cut in half. Where not even that fits, the name comes back as it is.
QString fittedFileName(const QString &name, qsizetype maxBytes);
