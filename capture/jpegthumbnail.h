#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// The JPEG picture in the file at path, made small enough to fit box,
// keeping its proportions (and never made larger). It is decoded at the
// smallest of libjpeg-turbo's scales (1/8 to 1) that still covers box, so
// the full picture is never in memory; then scaled down to fit. A null
// image when the file cannot be read or is no JPEG picture, and when it
// would cost more than a thumbnail may: too many pixels, scans or bytes of
// memory (jpegthumbnail.cpp says how many). It may take a second for a
// large picture: call it off the GUI thread.
QImage jpegThumbnail(const QString &path, const QSize &box);
