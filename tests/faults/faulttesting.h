#pragma once

#include "httpclient.h"
#include "httpserver.h"
#include "runtesting.h"
#include "unit1.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

Q_DECLARE_METATYPE(HttpServer::Response)

// A run of the real window reaches its end or its message within this.
constexpr int RunTimeout = 60000;

// A real JPEG of a few kilobytes: noise does not compress away.
inline QByteArray realJpeg(int side = 48)
{
    QImage image(side, side, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            seed = seed * 1103515245u + 12345u;
            image.setPixel(x, y, seed >> 8);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// Every entry of a folder, hidden ones (a temporary file) included.
inline QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}
