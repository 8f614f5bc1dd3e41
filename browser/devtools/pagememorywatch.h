#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>

class QTimer;

// Bounds the memory of a page: the browser's page processes (its
// descendants started with --type=renderer) are sampled every few hundred
// milliseconds, and one whose resident memory passes the bound is killed.
// Chromium itself lets a page's typed arrays grow past 15 GiB and its
// script heap to 4 GiB before it ends the page, which on a smaller machine
// is the system's out-of-memory killer's work, not Chromium's.
//
// The protocol does not tell which page runs in which process: the page
// that then tells of its process's end takes reason() for it.
//
// Once the browser has had no page process for two seconds, a sample a
// second looks for one (a page that lost its process gets a new one at its
// next load, which the browser does not tell of); wake() says that one is
// about to start.
class PageMemoryWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 DefaultBound = qint64(2) << 30;
    static constexpr int SampleMs = 250;
    static constexpr int IdleSampleMs = 1000;
    static constexpr int IdleAfterSamples = 8;
    // Tests bound pages lower.
    static qint64 bound();
    static void setBound(qint64 bytes);

    PageMemoryWatch(qint64 browserPid, QObject *parent = nullptr);

    // A page process is about to start.
    void wake();
    // The browser is gone: for good.
    void stop();
    // Why a page process ended, if it was ended here a moment ago; otherwise empty.
    QString reason() const;

private:
    void sample();

    qint64 m_browser;
    QTimer *m_timer;
    QSet<qint64> m_pages;           // the page processes of the last sample
    int m_idleSamples = 0;          // in a row, that found none
    QElapsedTimer m_killed;         // since the last page process was ended
    QString m_reason;
    bool m_stopped = false;
};
