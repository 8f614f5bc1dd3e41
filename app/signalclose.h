#pragma once

#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QWidget;

// SIGTERM, SIGINT and SIGHUP end the program as closing its window does:
// the window closes, the application quits, and everything it holds (the
// browser, its profile folder) ends with it. The handler only writes the
// signal's number into a socket pair; the event loop reads it.
class SignalClose : public QObject
{
    Q_OBJECT
public:
    explicit SignalClose(QWidget *window, QObject *parent = nullptr);
    ~SignalClose() override;

private:
    void received();

    QPointer<QWidget> m_window;
    QSocketNotifier *m_notifier = nullptr;
};
