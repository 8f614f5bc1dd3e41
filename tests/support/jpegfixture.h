#pragma once

#include <QByteArray>

// A real JPEG picture of the given size: a gradient, so each size and seed
// gives other bytes.
QByteArray makeJpeg(int width = 16, int height = 16, int seed = 0);
