#include "capturejob.h"

#include "httpclient.h"
#include "jpegheader.h"
#include "picturefile.h"
#include "picturename.h"

CaptureJob::CaptureJob(HttpClient *client, const QStringList &addresses,
                       std::function<QString()> folder, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_addresses(addresses)
    , m_folder(std::move(folder))
{
}

CaptureJob::~CaptureJob()
{
    cancel();
}

void CaptureJob::start()
{
    downloadNext();
}

void CaptureJob::cancel()
{
    m_stopped = true;
    if (m_reply)
        m_reply->abort();
}

void CaptureJob::downloadNext()
{
    while (!m_stopped && ++m_index < m_addresses.size()) {
        if (!hasJpegSuffix(m_addresses.at(m_index)))
            continue;   // left as it is
        if (!m_client) {
            // The window is going away: nothing was done, so nothing is finished.
            m_stopped = true;
            return;
        }
        m_reply = m_client->get(m_addresses.at(m_index));
        connect(m_reply, &HttpReply::finished, this, &CaptureJob::downloaded);
        return;
    }
    if (!m_stopped) {
        m_stopped = true;
        Q_EMIT finished();
    }
}

void CaptureJob::downloaded(const HttpResult &result)
{
    m_reply = nullptr;
    if (m_stopped)
        return;

    const QString name = pictureFileName(m_addresses.at(m_index));
    Q_EMIT entryRewritten(int(m_index), name);

    if (result.ok && readsAsJpegHeader(result.body)) {
        const QString path = m_folder() + name;
        QString reason;
        if (!writePictureFile(path, result.body, &reason)) {
            // The run pauses here; the user decides when to go on.
            m_stopped = true;
            Q_EMIT saveFailed(path, reason);
            return;
        }
        Q_EMIT pictureSaved(path);
    }
    downloadNext();
}
