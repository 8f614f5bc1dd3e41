#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// Why the browser ended, in a user's words: how it ended (the signal by its
// name, or its exit status), and its own words only where they say why: a
// fatal line of its log, or the error line it quit with ("No usable
// sandbox! ..."). Whatever else it printed last (a complaint of the session
// bus, say) is no reason.
//
// code is the exit code, or the signal's number for a crash, as QProcess
// has them; output is what it printed, its last lines at least.
QString browserEndReason(QProcess::ExitStatus status, int code, const QByteArray &output);
