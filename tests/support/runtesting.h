#pragma once

#include "httpserver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMessageBox>
#include <QTest>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

// Helpers for tests that drive a run: the window's message boxes, the files
// a run leaves, the answers a picture server gives.

// The message boxes a window has open right now.
inline QList<QMessageBox *> openMessageBoxes(const QWidget *owner)
{
    QList<QMessageBox *> open;
    for (QMessageBox *box : owner->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            open.append(box);
    }
    return open;
}

// Waits for the window's next message box and returns it, still open.
inline QMessageBox *waitForMessage(const QWidget *owner, int timeout)
{
    if (!QTest::qWaitFor([owner] { return !openMessageBoxes(owner).isEmpty(); }, timeout))
        return nullptr;
    return openMessageBoxes(owner).constFirst();
}

// What a server was asked for, each target as often as it was, sorted:
// pages loaded ahead side by side reach the server in either order.
inline QList<QByteArray> sortedTargets(const HttpServer &server)
{
    QList<QByteArray> targets = server.requestTargets();
    std::sort(targets.begin(), targets.end());
    return targets;
}

// Every entry of a folder, hidden ones (a temporary file) included.
inline QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What a list entry's tooltip shows: its rich text laid out, markup gone.
inline QString tooltipText(const QString &tooltip)
{
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toPlainText();
}

inline HttpServer::Response jpegResponse(const QByteArray &bytes)
{
    return HttpServer::content("image/jpeg", bytes);
}

