#include "capturejob.h"

#include "httpclient.h"
#include "jpegheader.h"
#include "picturefile.h"
#include "picturename.h"
#include "picturepath.h"

#include <utility>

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
        const PicturePath where = picturePath(m_folder(), address);
        m_path = where.path;
        m_fileName = where.fileName;
        // The picture goes to disk as it arrives, so it is never held whole.
        // Where the folder takes no file, it is held after all, up to the
        // limit: the save is tried again once the download has succeeded,
        // as it would have been.
        m_file = std::make_unique<PictureFile>(m_path);
        m_held.clear();
        HttpClient::BodySink sink;
        if (m_file->open()) {
            sink = [file = m_file.get()](QByteArrayView piece) { return file->write(piece); };
        } else {
            m_file.reset();
            sink = [this](QByteArrayView piece) {
                if (m_held.size() + piece.size() > m_memoryLimit)
                    return false;
                m_held.append(piece);
                return true;
            };
        }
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
    const QByteArray held = std::exchange(m_held, QByteArray());

    Q_EMIT entryRewritten(int(m_index), m_fileName);

    // The disk failed while the picture came in: that is a failed save.
    if (file && file->failed()) {
        stopAtFailedSave(file->errorString());
        return;
    }
    if (result.ok && (file ? file->readsAsJpeg() : readsAsJpegHeader(held))) {
        std::unique_ptr<PictureFile> late;
        PictureFile *saved = file.get();
        if (!saved) {
            late = std::make_unique<PictureFile>(m_path);
            saved = late.get();
            if (saved->open())
                saved->write(held);
        }
        if (!saved->failed() && saved->commit()) {
            Q_EMIT pictureSaved(m_path);
        } else if (!saved->failedForThisNameOnly()) {
            stopAtFailedSave(saved->errorString());
            return;
        }
    }
    downloadNext();
}

void CaptureJob::stopAtFailedSave(const QString &reason)
{
    // The run pauses here; the user decides when to go on.
    m_stopped = true;
    Q_EMIT saveFailed(m_path, reason);
}
