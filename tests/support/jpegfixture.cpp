#include "jpegfixture.h"

#include <QBuffer>
#include <QImage>

QByteArray makeJpeg(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 16 + seed) & 0xff, (y * 16) & 0xff, (seed * 37) & 0xff));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return bytes;
}
