#include "capturejob.h"

#include "httpclient.h"
#include "jpegheader.h"
#include "picturefile.h"
#include "picturename.h"
#include "picturepath.h"

#include <QUrl>

#include <utility>

namespace {

// Connections are kept and limited per scheme, host and port.
QString hostOf(const QString &address)
{
    const QUrl url(address);
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    return url.scheme() + QLatin1String("://") + url.host() + u':' + QString::number(port);
}

// In the plain words a tooltip can show.
QString whyNotDownloaded(const HttpResult &result, bool heldInMemory)
{
    using Failure = HttpResult::Failure;
    switch (result.failure) {
    case Failure::Status:
        return CaptureJob::tr("the server answered with status %1").arg(result.statusCode);
    case Failure::Redirect:
        return CaptureJob::tr("a redirect, not followed");
    case Failure::CutShort:
        return CaptureJob::tr("the body was cut short");
    case Failure::Unreachable:
        return CaptureJob::tr("the server could not be reached (%1)").arg(result.errorString);
    case Failure::Certificate:
        return CaptureJob::tr("the certificate was not trusted");
    case Failure::Refused:
        if (heldInMemory)
            return CaptureJob::tr("too large to hold in memory while the folder took no file");
        break;
    case Failure::None:
    case Failure::Other:
        break;
    }
    return CaptureJob::tr("the download failed (%1)").arg(result.errorString);
}

} // namespace

struct CaptureJob::Picture
{
    int index = 0;              // in the list
    QString address;
    QString host;
    bool started = false;
    PicturePath where;
    std::unique_ptr<PictureFile> file;   // what has come, on disk
    QByteArray held;                     // or in memory, where the folder took no file
    QPointer<HttpReply> reply;
    bool ended = false;
    HttpResult result;
};

CaptureJob::CaptureJob(HttpClient *client, const QStringList &addresses,
                       std::function<QString()> folder, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_addresses(addresses)
    , m_folder(std::move(folder))
    , m_slots(new TransferSlots(this))
{
    for (int i = 0; i < addresses.size(); ++i) {
        if (!hasJpegSuffix(addresses.at(i)))
            continue;   // left as it is
        auto picture = std::make_unique<Picture>();
        picture->index = i;
        picture->address = addresses.at(i);
        picture->host = hostOf(picture->address);
        m_pictures.push_back(std::move(picture));
    }
}

CaptureJob::~CaptureJob()
{
    cancel();
}

void CaptureJob::setTransferSlots(TransferSlots *slots)
{
    if (m_slots && m_slots->parent() == this)
        delete m_slots.data();
    m_slots = slots;
}

void CaptureJob::prefetch()
{
    if (!m_committing && !m_prefetching) {
        m_prefetching = true;
        m_prefetchFolder = m_folder();
    }
    if (m_slots)
        m_slots->join(this);
    startTransfers();
}

void CaptureJob::start()
{
    m_committing = true;
    prefetch();
    commitInOrder();
}

void CaptureJob::cancel()
{
    m_stopped = true;
    dropAll();
}

void CaptureJob::dropAll()
{
    if (m_slots)
        m_slots->leave(this);
    for (const std::unique_ptr<Picture> &picture : m_pictures) {
        if (picture->reply) {
            picture->reply->abort();
            picture->reply = nullptr;
            // Others may use the slot at once.
            if (m_slots)
                m_slots->give(picture->host);
        }
        picture->file.reset();
        letGoOf(*picture);
    }
}

void CaptureJob::letGoOf(Picture &picture)
{
    if (m_slots)
        m_slots->letGo(picture.held.size());
    picture.held = QByteArray();
}

void CaptureJob::startTransfers()
{
    const size_t end = qMin(m_pictures.size(), m_nextToCommit + MaxAhead);
    for (size_t i = m_nextToCommit; i < end && !m_stopped && m_slots; ++i) {
        Picture &picture = *m_pictures[i];
        if (picture.started || !m_slots->isFree(picture.host))
            continue;
        if (!m_client) {
            // The window is going away: nothing more starts, and nothing is finished.
            m_stopped = true;
            dropAll();
            return;
        }
        startTransfer(picture);
    }
}

void CaptureJob::startTransfer(Picture &picture)
{
    picture.started = true;
    m_slots->take(picture.host);

    picture.where = picturePath(folderForTransfer(), picture.address);
    // The picture goes to disk as it arrives, so it is never held whole.
    // Where the folder takes no file, it is held after all, within the
    // limit: the save is tried again in its turn, as it would have been.
    picture.file = std::make_unique<PictureFile>(picture.where.path);
    HttpClient::BodySink sink;
    if (picture.file->open()) {
        sink = [file = picture.file.get()](QByteArrayView piece) { return file->write(piece); };
    } else {
        picture.file.reset();
        sink = [slots = m_slots, &picture](QByteArrayView piece) {
            if (!slots || !slots->hold(piece.size()))
                return false;
            picture.held.append(piece);
            return true;
        };
    }
    picture.reply = m_client->get(picture.address, std::move(sink));
    connect(picture.reply, &HttpReply::finished, this,
            [this, &picture](const HttpResult &result) { transferEnded(picture, result); });
}

QString CaptureJob::folderForTransfer() const
{
    // Fetched ahead, a page's pictures go where the folder box said when
    // they began to come; its job is dropped if the box names another by
    // the time the page is taken.
    return m_committing ? m_folder() : m_prefetchFolder;
}

void CaptureJob::transferEnded(Picture &picture, const HttpResult &result)
{
    picture.reply = nullptr;
    if (m_stopped)
        return;
    picture.ended = true;
    picture.result = result;
    // A failure to write shows now, and a picture that waits for those
    // above it waits on disk, not in memory.
    if (picture.file && result.ok)
        picture.file->flush();
    // This page's pictures come first: the window of pictures to fetch moves
    // on with the commit, and only then is the slot offered to the others.
    const QPointer<TransferSlots> slots = m_slots;
    const QString host = picture.host;
    const QPointer<CaptureJob> alive(this);
    commitInOrder();
    if (slots)
        slots->give(host);
    if (alive)
        startTransfers();
}

void CaptureJob::commitInOrder()
{
    // The signals reach code that may cancel or delete the job.
    if (!m_committing)
        return;
    const QPointer<CaptureJob> alive(this);
    while (!m_stopped && m_nextToCommit < m_pictures.size() && m_pictures[m_nextToCommit]->ended) {
        Picture &picture = *m_pictures[m_nextToCommit];
        if (!commit(picture) || !alive)
            return;
        picture.file.reset();
        letGoOf(picture);
        ++m_nextToCommit;
    }
    if (!m_stopped && m_nextToCommit == m_pictures.size()) {
        m_stopped = true;
        if (m_slots)
            m_slots->leave(this);
        Q_EMIT finished();
    }
}

bool CaptureJob::commit(Picture &picture)
{
    PictureOutcome outcome;
    outcome.fileName = picture.where.fileName;
    outcome.shortened = picture.where.shortened;
    PictureFile *file = picture.file.get();
    // The disk failed while the picture came in: that is a failed save.
    QString failure = file && file->failed() ? file->errorString() : QString();
    if (!failure.isEmpty()) {
        outcome.reason = tr("it could not be written: %1").arg(failure);
    } else if (!picture.result.ok) {
        outcome.reason = whyNotDownloaded(picture.result, file == nullptr);
    } else if (!(file ? file->readsAsJpeg() : readsAsJpegHeader(picture.held))) {
        outcome.reason = tr("not a JPEG picture");
    } else {
        std::unique_ptr<PictureFile> late;
        if (!file) {
            late = std::make_unique<PictureFile>(picture.where.path);
            file = late.get();
            if (file->open())
                file->write(picture.held);
        }
        outcome.size = file->size();
        outcome.saved = !file->failed() && file->commit();
        if (!outcome.saved) {
            outcome.reason = tr("it could not be saved: %1").arg(file->errorString());
            if (!file->failedForThisNameOnly())
                failure = file->errorString();
        }
    }

    const QPointer<CaptureJob> alive(this);
    Q_EMIT entryRewritten(picture.index, outcome);
    if (!alive || m_stopped)
        return false;
    if (outcome.saved)
        Q_EMIT pictureSaved(picture.where.path);
    if (failure.isEmpty())
        return alive && !m_stopped;

    // The run pauses here; the user decides when to go on. Nothing below
    // this picture is saved.
    m_stopped = true;
    dropAll();
    Q_EMIT saveFailed(picture.where.path, failure);
    return false;
}
