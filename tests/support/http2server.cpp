/*
 * Runs a Python script as a child process and follows it through its standard output, which
 * carries one JSON object a line. start() launches the script and waits for its "listening" event,
 * which brings the port that url() needs. put() writes into the temporary folder the script has as
 * its root. The queries first read what output is waiting, then work through the one list of
 * events in the order they came, so they too need start() first.
 */
#include "http2server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

Http2Server::Http2Server(QObject *parent)
    : QObject(parent)
{
}

// The script is killed and waited for here because m_root, destroyed right after this body,
// removes the folder it serves from.
Http2Server::~Http2Server()
{
    if (m_process) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

QString Http2Server::certificateFolder()
{
    return QStringLiteral(TESSAVO_TEST_CA_FOLDER);
}

bool Http2Server::start(const QStringList &options)
{
    if (!m_root.isValid())
        return false;
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &Http2Server::readEvents);
    // Debian's own Python, where python3-h2 is installed.
    m_process->start(QStringLiteral("/usr/bin/python3"),
                     QStringList{ QStringLiteral(TESSAVO_H2SERVER_SCRIPT),
                                  QStringLiteral("--cert"), QStringLiteral(TESSAVO_TRUSTED_CERT),
                                  QStringLiteral("--key"), QStringLiteral(TESSAVO_TRUSTED_KEY),
                                  QStringLiteral("--root"), m_root.path() }
                             + options);
    if (!m_process->waitForStarted(5000))
        return false;
    // The wait also ends when the script exits, so a failed launch does not cost the full ten
    // seconds; the port then tells the two cases apart.
    return QTest::qWaitFor([this] { return m_port != 0 || m_process->state() == QProcess::NotRunning; }, 10000)
            && m_port != 0;
}

QUrl Http2Server::url(const QString &path) const
{
    // The path goes in last, so a %20 in it is not taken for a place marker.
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void Http2Server::put(const QString &name, const QByteArray &bytes)
{
    QFile file(m_root.filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// Output arrives in pieces of any size, so an unfinished line stays in m_pending until a later
// read brings its line feed.
void Http2Server::readEvents()
{
    m_pending += m_process->readAllStandardOutput();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QJsonObject event = QJsonDocument::fromJson(m_pending.first(end)).object();
        m_pending.remove(0, end + 1);
        if (event.value(QLatin1String("event")).toString() == QLatin1String("listening"))
            m_port = quint16(event.value(QLatin1String("port")).toInt());
        // A line that is not a JSON object is kept as an empty one, which matches no named kind.
        m_events.append(event);
    }
}

QList<QJsonObject> Http2Server::events(const QString &kind) const
{
    // What the script wrote and we have not read yet counts too.
    const_cast<Http2Server *>(this)->readEvents();
    QList<QJsonObject> found;
    for (const QJsonObject &event : m_events) {
        if (event.value(QLatin1String("event")).toString() == kind)
            found.append(event);
    }
    return found;
}

int Http2Server::peakOpenStreams() const
{
    int peak = 0;
    for (const QJsonObject &request : requests())
        peak = qMax(peak, request.value(QLatin1String("open")).toInt());
    return peak;
}

// Replays the events in order: connection, connection, closed, connection counts 1, 2, 1, 2, a
// peak of 2.
int Http2Server::peakOpenConnections() const
{
    const_cast<Http2Server *>(this)->readEvents();
    int open = 0;
    int peak = 0;
    for (const QJsonObject &event : m_events) {
        const QString kind = event.value(QLatin1String("event")).toString();
        if (kind == QLatin1String("connection"))
            peak = qMax(peak, ++open);
        else if (kind == QLatin1String("closed"))
            --open;
    }
    return peak;
}

QStringList Http2Server::protocols() const
{
    QStringList found;
    for (const QJsonObject &connection : events(QStringLiteral("connection")))
        found.append(connection.value(QLatin1String("protocol")).toString());
    return found;
}
