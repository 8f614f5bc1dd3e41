#pragma once

#include "httpserver.h"
#include "runtesting.h"
#include "unit1.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

// What every test of a whole run starts from: a loopback server, an empty
// folder for the pictures, and the real window, shown, saving into it.
// A test class derives from this and calls startRun() from its init() and
// endRun() from its cleanup(). Only tests that link the window include it.
class WindowRunTest : public QObject
{
protected:
    // False when the server, the folder or the window could not be set up.
    bool startRun()
    {
        m_server = new HttpServer;
        m_folder = new QTemporaryDir;
        m_form = new TForm1;
        if (!m_server->listen() || !m_folder->isValid())
            return false;
        m_form->Edit1->setText(m_folder->path() + u'/');
        m_form->show();
        return QTest::qWaitForWindowExposed(m_form);
    }

    // The window first: its downloads end before the server does.
    void endRun()
    {
        delete m_form;
        delete m_server;
        delete m_folder;
        m_form = nullptr;
        m_server = nullptr;
        m_folder = nullptr;
    }

    // Presses "Go!" and returns the message box the run then ends or pauses
    // in, still open; null when none came in time.
    QMessageBox *goToMessage(int timeout = 60000)
    {
        m_form->btnFindLinks->click();
        return waitForMessage(m_form, timeout);
    }

    // Closes the window, as the user does, and says how many milliseconds
    // that took.
    qint64 closeWindow()
    {
        QElapsedTimer closing;
        closing.start();
        m_form->close();
        delete m_form;
        m_form = nullptr;
        return closing.elapsed();
    }

    HttpServer *m_server = nullptr;
    QTemporaryDir *m_folder = nullptr;
    TForm1 *m_form = nullptr;
};
