#pragma once

#include "browseridentity.h"
#include "devtoolsconnection.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class PageMemoryWatch;

// The system's Chromium, its headless shell, as the hidden browser: started
// as the binary itself, driven over its DevTools pipe (no network port that
// another program could reach), on a profile folder of its own that only
// this user can read and that goes when the browser does. Its pages never
// load images and are muted; windows they open are never made. Its sandbox
// stays on, except as root, where Chromium will not start with it.
//
// It ends with this object: the pipe is closed, which ends it cleanly, and
// whatever is left of it is killed. It also ends should the program die.
class BrowserProcess : public QObject
{
    Q_OBJECT
public:
    // Where it is looked for, and the package that brings it.
    static QString program();
    static constexpr char Package[] = "chromium-headless-shell";
    // Tests name another program (one that is missing, say).
    static void setProgram(const QString &path);

    // What it is started with, past its profile: the proxies its pages
    // take, and whether they load their images (the bench's comparison).
    struct Options
    {
        QStringList proxyArguments;
        bool loadImages = false;
    };
    static QStringList arguments(const Options &options, bool asRoot);

    explicit BrowserProcess(QObject *parent = nullptr);
    ~BrowserProcess() override;

    // False, with why, when it cannot be started at all: it is missing, or
    // it ended (or said nothing) before its first answer, which start()
    // waits for. Otherwise it runs, and connection() takes commands.
    bool start(const Options &options, QString *errorString);
    DevToolsConnection *connection() const { return m_connection; }
    bool isRunning() const;
    // False once started as root, without its sandbox.
    bool isSandboxed() const { return m_sandboxed; }
    // Told by its first answer.
    const std::optional<BrowserIdentity> &identity() const { return m_identity; }
    QString profileFolder() const { return m_profile ? m_profile->path() : QString(); }
    qint64 processId() const { return m_process.processId(); }
    // Why a page's process ended, where it was ended here (it used more
    // memory than a page may); empty otherwise.
    QString pageEndReason() const;

Q_SIGNALS:
    // It is gone: killed, crashed, or it quit. Once.
    void ended(const QString &why);

private:
    void end(const QString &why);
    // Removes the profile folder, now.
    void dropProfile();

    QProcess m_process;
    std::unique_ptr<QTemporaryDir> m_profile;
    QPointer<DevToolsConnection> m_connection;
    PageMemoryWatch *m_memoryWatch = nullptr;
    std::optional<BrowserIdentity> m_identity;
    QByteArray m_output;   // the last of what it printed, for why it ended
    bool m_ended = false;
    bool m_sandboxed = true;
};
