#include "browserend.h"

#include <QCoreApplication>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <csignal>
#include <cstring>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("BrowserProcess", text);
}

// The last line of Chromium's log at one of levels:
// "[pid:tid:time:LEVEL:file:line] what".
QString loggedWords(const QByteArray &output, const QStringList &levels)
{
    static const QRegularExpression logged(QStringLiteral(R"(^\[[^\]]*:([A-Z]+):[^\]]*\]\s*(.+)$)"));
    const QList<QByteArray> lines = output.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QRegularExpressionMatch match = logged.match(QString::fromLocal8Bit(line->trimmed()));
        if (match.hasMatch() && levels.contains(match.captured(1)))
            return match.captured(2).trimmed();
    }
    return QString();
}

QString signalName(int signal)
{
    const char *abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? QStringLiteral("SIG") + QLatin1String(abbreviation) : tr("signal %1").arg(signal);
}

bool isCrash(int signal)
{
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGTRAP:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}

} // namespace

QString browserEndReason(QProcess::ExitStatus status, int code, const QByteArray &output)
{
    QString how;
    if (status == QProcess::CrashExit)
        how = (isCrash(code) ? tr("the browser crashed (%1)") : tr("the browser was killed (%1)")).arg(signalName(code));
    else if (code == 0)
        how = tr("the browser quit");
    else
        how = tr("the browser quit with exit code %1").arg(code);
    // A fatal line is why it crashed; one that quits with an error says it
    // last (as "No usable sandbox!" does). A browser that was killed, or
    // quit content, said nothing of why.
    QStringList levels{ QStringLiteral("FATAL") };
    if (status == QProcess::NormalExit && code != 0)
        levels.append(QStringLiteral("ERROR"));
    const QString words = loggedWords(output, levels);
    return words.isEmpty() ? how : tr("%1: %2").arg(how, words);
}
