#pragma once

#include <QByteArray>

// A real JPEG picture of the given size: a gradient, so each size and seed
// gives other bytes.
QByteArray makeJpeg(int width = 16, int height = 16, int seed = 0);

// A real JPEG picture of side x side pixels of noise, which does not
// compress away: a few kilobytes at the default side.
QByteArray makeNoiseJpeg(int side = 48);
