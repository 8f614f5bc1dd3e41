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
    m_file.reset();
}

void CaptureJob::downloadNext()
{
    while (!m_stopped && ++m_index < m_addresses.size()) {
        const QString &address = m_addresses.at(m_index);
        if (!hasJpegSuffix(address))
            continue;   // left as it is
        if (!m_client) {
            // The window is going away: nothing was done, so nothing is finished.
            m_stopped = true;
            return;
        }
        // The picture goes to disk as it arrives, so it is never held whole.
        // Where the folder takes no file, it is held after all: the save is
        // tried again once the download has succeeded, as it would have been.
        m_path = m_folder() + pictureFileName(address);
        m_file = std::make_unique<PictureFile>(m_path);
        HttpClient::BodySink sink;
        if (m_file->open())
            sink = [file = m_file.get()](QByteArrayView piece) { return file->write(piece); };
        else
            m_file.reset();
        m_reply = m_client->get(address, std::move(sink));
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
    // Discarded unless committed below.
    const std::unique_ptr<PictureFile> file = std::move(m_file);

    Q_EMIT entryRewritten(int(m_index), pictureFileName(m_addresses.at(m_index)));

    // The disk failed while the picture came in: that is a failed save.
    if (file && file->failed()) {
        stopAtFailedSave(file->errorString());
        return;
    }
    const bool picture = result.ok && (file ? file->readsAsJpeg() : readsAsJpegHeader(result.body));
    if (picture) {
        QString reason;
        const bool saved = file ? file->commit() : writePictureFile(m_path, result.body, &reason);
        if (!saved) {
            stopAtFailedSave(file ? file->errorString() : reason);
            return;
        }
        Q_EMIT pictureSaved(m_path);
    }
    downloadNext();
}

void CaptureJob::stopAtFailedSave(const QString &reason)
{
    // The run pauses here; the user decides when to go on.
    m_stopped = true;
    Q_EMIT saveFailed(m_path, reason);
}
