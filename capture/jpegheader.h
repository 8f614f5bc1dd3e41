#pragma once

#include <QByteArrayView>

// True when the bytes begin with a JPEG header that reads up to the first
// scan. Nothing is decoded; an empty buffer is no picture.
bool readsAsJpegHeader(QByteArrayView bytes);
