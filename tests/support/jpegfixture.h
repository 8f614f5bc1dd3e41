#pragma once

#include <QByteArray>

class QImage;

// A real JPEG picture of the given size: a gradient, so each size and seed
// gives other bytes.
QByteArray makeJpeg(int width = 16, int height = 16, int seed = 0);

// A real JPEG picture of side x side pixels of noise, which does not
// compress away: a few kilobytes at the default side.
QByteArray makeNoiseJpeg(int side = 48);

// The image as a progressive JPEG picture: by libjpeg's own script (10 scans
// for colour) when scans is 0, or in that many scans (2 to 190): the DC
// coefficients of every colour at once, then one AC coefficient of one
// colour in each scan. Every scan is a pass over the whole picture.
QByteArray makeProgressiveJpeg(const QImage &image, int scans = 0);

// The JPEG picture with the size its frame header declares changed, and
// nothing else: its data then holds far less than the header promises.
QByteArray withDeclaredSize(QByteArray jpeg, int width, int height);

// The baseline JPEG picture with its scan header written a second time
// before its end marker. libjpeg decodes every row, then fails for good
// where it expects the end: an error that comes only after decoding began.
QByteArray withSecondScan(QByteArray jpeg);
