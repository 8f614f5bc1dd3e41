#include "capturejob.h"

#include "httpclient.h"
#include "jpegheader.h"
#include "picturefile.h"
#include "picturename.h"

#include <QtConcurrent/QtConcurrentRun>

namespace {

CaptureJob::SaveOutcome save(const QString &path, const QByteArray &bytes)
{
    CaptureJob::SaveOutcome outcome;
    outcome.ok = writePictureFile(path, bytes, &outcome.reason);
    return outcome;
}

} // namespace

CaptureJob::CaptureJob(HttpClient *client, const QStringList &addresses,
                       std::function<QString()> folder, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_addresses(addresses)
    , m_folder(std::move(folder))
{
    connect(&m_save, &QFutureWatcher<SaveOutcome>::finished, this, &CaptureJob::saved);
}

CaptureJob::~CaptureJob()
{
    m_stopped = true;
    if (m_reply)
        m_reply->abort();
    m_save.waitForFinished();
}

void CaptureJob::start()
{
    downloadNext();
}

void CaptureJob::cancel()
{
    m_stopped = true;
    m_waiting.reset();
    if (m_reply)
        m_reply->abort();
    if (m_saving) {
        // Told now or never: nothing is emitted after a cancel.
        m_save.waitForFinished();
        m_saving = false;
        report(m_save.result());
    }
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
    finishIfDone();
}

void CaptureJob::downloaded(const HttpResult &result)
{
    m_reply = nullptr;
    if (m_stopped)
        return;
    if (m_saving)
        m_waiting = result;   // its rename must wait: the save before it may still fail
    else
        accept(result);
}

void CaptureJob::accept(const HttpResult &result)
{
    const QString name = pictureFileName(m_addresses.at(m_index));
    Q_EMIT entryRewritten(int(m_index), name);

    if (result.ok && readsAsJpegHeader(result.body)) {
        m_savePath = m_folder() + name;
        m_saving = true;
        m_save.setFuture(QtConcurrent::run(save, m_savePath, result.body));
    }
    downloadNext();
}

void CaptureJob::saved()
{
    if (!m_saving)
        return;   // already reported by cancel()
    m_saving = false;
    if (m_stopped || !report(m_save.result()))
        return;
    if (m_waiting) {
        const HttpResult next = std::move(*m_waiting);
        m_waiting.reset();
        accept(next);
    } else {
        finishIfDone();
    }
}

bool CaptureJob::report(const SaveOutcome &outcome)
{
    if (outcome.ok) {
        Q_EMIT pictureSaved(m_savePath);
        return true;
    }
    // The run pauses here; the user decides when to go on.
    m_stopped = true;
    m_waiting.reset();
    if (m_reply)
        m_reply->abort();
    Q_EMIT saveFailed(m_savePath, outcome.reason);
    return false;
}

void CaptureJob::finishIfDone()
{
    if (m_stopped || m_saving || m_reply || m_index < m_addresses.size())
        return;
    m_stopped = true;
    Q_EMIT finished();
}
