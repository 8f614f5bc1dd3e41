#include "capturejob.h"

#include "httpclient.h"
#include "jpegheader.h"
#include "picturefile.h"
#include "picturename.h"
#include "picturepath.h"
#include "refererpolicy.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <limits>
#include <utility>

namespace {

// Connections are kept and limited per scheme, host and port.
QString hostOf(const QString &address)
{
    const QUrl url(address);
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    return url.scheme() + QLatin1String("://") + url.host() + u':' + QString::number(port);
}

} // namespace

struct CaptureJob::Picture
{
    enum class State { Due, InFlight, Ended, Told };

    QString address;
    QString host;
    State state = State::Due;
    QDeadlineTimer notBefore;   // due once it has expired: after a failed attempt, the wait
    int attempts = 0;
    bool asBrowser = false;     // asked as the browser would, from the next attempt on
    qint64 askedToWait = -1;    // seconds the server asked for, past what is waited for
    bool retriesHost = false;   // the one picture asking its host, which could not be reached, again
    PicturePath where;
    std::unique_ptr<PictureFile> file;   // what has come, on disk
    QByteArray held;                     // or in memory, where the folder took no file
    QPointer<HttpReply> reply;
    HttpResult result;
    PictureOutcome outcome;     // once Told: for its entries further down too
};

CaptureJob::CaptureJob(HttpClient *client, const QStringList &addresses,
                       std::function<QString()> folder, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_addresses(addresses)
    , m_folder(std::move(folder))
    , m_slots(new TransferSlots(this))
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &CaptureJob::startTransfers);
    // An address listed again is fetched once and its outcome given to each
    // of its entries; but once another address has taken its file name, it
    // is fetched again, so that the lower entry's bytes still win.
    QHash<QString, Picture *> byAddress;
    QHash<QString, QString> lastAddressOfName;
    for (int i = 0; i < addresses.size(); ++i) {
        const QString &address = addresses.at(i);
        if (!hasJpegSuffix(address))
            continue;   // left as it is
        QString &lastOfName = lastAddressOfName[pictureFileName(address)];
        Picture *&picture = byAddress[address];
        if (!picture || lastOfName != address) {
            m_pictures.push_back(std::make_unique<Picture>());
            picture = m_pictures.back().get();
            picture->address = address;
            picture->host = hostOf(address);
        }
        lastOfName = address;
        m_entries.push_back({ i, picture });
    }
}

CaptureJob::~CaptureJob()
{
    cancel();
}

QStringList CaptureJob::untried() const
{
    QStringList addresses;
    for (const std::unique_ptr<Picture> &picture : m_pictures) {
        if (picture->state != Picture::State::Told)
            addresses.append(picture->address);
    }
    return addresses;
}

qint64 CaptureJob::nextAskedAgainIn() const
{
    if (!m_committing || m_stopped || m_nextToCommit >= m_entries.size())
        return -1;
    const Picture &picture = *m_entries[m_nextToCommit].picture;
    if (picture.state != Picture::State::Due || picture.attempts == 0 || picture.notBefore.hasExpired())
        return -1;
    return picture.notBefore.remainingTime();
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
    m_retry.stop();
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
        endRetry(*picture);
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
    const size_t end = qMin(m_entries.size(), m_nextToCommit + MaxAhead);
    bool endedAtOnce = false;
    for (size_t i = m_nextToCommit; i < end && !m_stopped && m_slots; ++i) {
        Picture &picture = *m_entries[i].picture;
        if (picture.state != Picture::State::Due)
            continue;
        // A host given up on in this run fails its pictures at once, those
        // that wait to be asked again too.
        if (const HttpResult *unreachable = m_slots->unreachable(picture.host)) {
            endAtOnce(picture);
            picture.result = *unreachable;
            endedAtOnce = true;
            continue;
        }
        if (!picture.notBefore.hasExpired())
            continue;
        // A server that asked for a longer pause than anyone waits for is
        // not asked again before it is over.
        const qint64 asked = m_slots->pauseAskedSeconds(picture.host);
        if (asked > RetryRule::LongestWaitSeconds) {
            endAtOnce(picture);
            picture.askedToWait = asked;
            endedAtOnce = true;
            continue;
        }
        if (!picture.retriesHost && m_slots->isHostRetried(picture.host))
            continue;
        if (!m_slots->isFree(picture.host))
            continue;
        if (!m_client) {
            // The window is going away: nothing more starts, and nothing is finished.
            m_stopped = true;
            dropAll();
            return;
        }
        startTransfer(picture);
    }
    scheduleRetry();
    // Not from inside another job's or the network's report.
    if (endedAtOnce)
        QMetaObject::invokeMethod(this, &CaptureJob::moveOn, Qt::QueuedConnection);
}

void CaptureJob::endAtOnce(Picture &picture)
{
    picture.where = picturePath(folderForTransfer(), picture.address);
    picture.state = Picture::State::Ended;
}

// The pictures ended at once are saved past, and those they held back may start.
void CaptureJob::moveOn()
{
    const QPointer<CaptureJob> alive(this);
    commitInOrder();
    if (alive && !m_stopped)
        startTransfers();
}

void CaptureJob::scheduleRetry()
{
    qint64 next = -1;
    const size_t end = qMin(m_entries.size(), m_nextToCommit + MaxAhead);
    for (size_t i = m_nextToCommit; i < end; ++i) {
        const Picture &picture = *m_entries[i].picture;
        if (picture.state != Picture::State::Due || picture.notBefore.hasExpired())
            continue;
        const qint64 left = picture.notBefore.remainingTime();
        next = next < 0 ? left : qMin(next, left);
    }
    if (next >= 0 && !m_stopped)
        m_retry.start(int(qMin<qint64>(next, std::numeric_limits<int>::max())));
}

void CaptureJob::startTransfer(Picture &picture)
{
    picture.state = Picture::State::InFlight;
    ++picture.attempts;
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
    HttpClient::AsBrowser asBrowser;
    if (picture.asBrowser)
        asBrowser = { m_browserUserAgent, refererFor(m_page, QUrl(picture.address)).value_or(QByteArray()) };
    picture.reply = m_client->get(picture.address, std::move(sink), asBrowser);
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
    const QPointer<TransferSlots> slots = m_slots;
    const QString host = picture.host;
    if (slots)
        slots->learn(host, result.protocol);
    if (!result.ok && askAgain(picture, result)) {
        // Waits its turn again; its slot is anyone's meanwhile.
        if (slots)
            slots->give(host);
        scheduleRetry();
        if (m_committing)
            Q_EMIT waitingToAskAgain();
        return;
    }
    endRetry(picture);
    picture.state = Picture::State::Ended;
    picture.result = result;
    // A failure to write shows now, and a picture that waits for those
    // above it waits on disk, not in memory. One that failed gives its disk
    // space and memory back at once, not in its turn: those above it may
    // take long, and the next may fail as large. The file keeps its error
    // for the turn.
    if (picture.file && !(result.ok && picture.file->flush()))
        picture.file->discard();
    if (!result.ok)
        letGoOf(picture);
    // This page's pictures come first: the window of pictures to fetch moves
    // on with the commit, and only then is the slot offered to the others.
    const QPointer<CaptureJob> alive(this);
    commitInOrder();
    if (slots)
        slots->give(host);
    if (alive)
        startTransfers();
}

bool CaptureJob::askAgain(Picture &picture, const HttpResult &result)
{
    const RetryRule::Decision decision = m_rule.after(result, picture.attempts, picture.asBrowser);
    if (decision.hostWaits && m_slots)
        m_slots->pauseHost(picture.host, decision.waitMs, decision.askedToWaitSeconds);
    picture.askedToWait = decision.askedToWaitSeconds;

    using Failure = HttpResult::Failure;
    if ((result.failure == Failure::NameNotFound || result.failure == Failure::Unreachable) && m_slots) {
        // Once this picture gives up on the host, or another has, the host's
        // pictures of this run are asked no more.
        if (!decision.again || m_slots->unreachable(picture.host)) {
            if (!m_slots->unreachable(picture.host))
                m_slots->hostUnreachable(picture.host, result);
            picture.retriesHost = false;
            return false;
        }
        // Another picture asks the host again: this one waits for what it finds.
        if (!picture.retriesHost && !m_slots->retryHost(picture.host))
            return waitAgain(picture, 0);
        picture.retriesHost = true;
    } else {
        endRetry(picture);
    }
    if (!decision.again)
        return false;
    picture.asBrowser = picture.asBrowser || decision.asBrowser;
    return waitAgain(picture, decision.waitMs);
}

bool CaptureJob::waitAgain(Picture &picture, int waitMs)
{
    picture.file.reset();
    letGoOf(picture);
    picture.state = Picture::State::Due;
    picture.notBefore = QDeadlineTimer(waitMs);
    return true;
}

// It reached its host, or it is dropped: the host's other pictures may go.
void CaptureJob::endRetry(Picture &picture)
{
    if (!picture.retriesHost)
        return;
    picture.retriesHost = false;
    if (m_slots)
        m_slots->retryEnded(picture.host);
}

void CaptureJob::commitInOrder()
{
    // The signals reach code that may cancel or delete the job.
    if (!m_committing)
        return;
    const QPointer<CaptureJob> alive(this);
    while (!m_stopped && m_nextToCommit < m_entries.size()) {
        const Entry entry = m_entries[m_nextToCommit];
        Picture &picture = *entry.picture;
        if (picture.state == Picture::State::Told) {
            // An address listed above: its outcome, without a second save.
            PictureOutcome repeated = picture.outcome;
            repeated.repeated = true;
            repeated.replacedOther = false;
            Q_EMIT entryRewritten(entry.index, repeated);
            if (!alive)
                return;
        } else if (picture.state == Picture::State::Ended) {
            if (!commit(picture, entry.index) || !alive)
                return;
            picture.file.reset();
            letGoOf(picture);
        } else {
            break;
        }
        ++m_nextToCommit;
    }
    if (!m_stopped && m_nextToCommit == m_entries.size()) {
        m_stopped = true;
        m_retry.stop();
        if (m_slots)
            m_slots->leave(this);
        Q_EMIT finished();
    }
}

// In the plain words a tooltip can show.
QString CaptureJob::whyNotDownloaded(const Picture &picture, bool heldInMemory) const
{
    using Failure = HttpResult::Failure;
    const HttpResult &result = picture.result;
    if (picture.askedToWait > RetryRule::LongestWaitSeconds)
        return tr("the server asked to wait %1 s").arg(picture.askedToWait);
    if (result.failure == Failure::Status && result.statusCode == 403 && picture.asBrowser)
        return tr("refused (status 403), also as a browser would ask");

    QString why;
    switch (result.failure) {
    case Failure::Status:
        why = tr("the server answered with status %1").arg(result.statusCode);
        break;
    case Failure::Redirect:
        why = tr("a redirect, not followed");
        break;
    case Failure::CutShort:
        why = tr("the body was cut short");
        break;
    case Failure::NameNotFound:
        why = tr("the host name was not found");
        break;
    case Failure::Unreachable:
    case Failure::NoAnswer:
        why = tr("the server could not be reached (%1)").arg(result.errorString);
        break;
    case Failure::Certificate:
        why = tr("the certificate was not trusted");
        break;
    case Failure::Stalled:
        why = tr("the server sent nothing for %1 s").arg(m_client ? m_client->stallLimitMs() / 1000.0 : 0);
        break;
    case Failure::TooSlow:
        why = tr("the server sent less than %1 bytes a second for %2 s")
                      .arg(m_client ? m_client->lowSpeedBytesPerSecond() : 0)
                      .arg(m_client ? m_client->lowSpeedSeconds() : 0);
        break;
    case Failure::TooLarge:
        why = tr("the body was larger than %1")
                      .arg(QLocale::c().formattedDataSize(m_client ? m_client->bodyLimit() : 0, 0));
        break;
    case Failure::HeadersTooLarge:
        why = tr("the server's headers were too large");
        break;
    case Failure::Refused:
        if (heldInMemory) {
            why = tr("too large to hold in memory while the folder took no file");
            break;
        }
        Q_FALLTHROUGH();
    case Failure::None:
    case Failure::Other:
        why = tr("the download failed (%1)").arg(result.errorString);
        break;
    }
    if (picture.attempts > 1)
        why += tr(", asked %1 times").arg(picture.attempts);
    return why;
}

bool CaptureJob::commit(Picture &picture, int index)
{
    PictureOutcome outcome;
    outcome.attempts = picture.attempts;
    PictureFile *file = picture.file.get();
    // The disk failed while the picture came in: that is a failed save.
    QString failure = file && file->failed() ? file->errorString() : QString();
    if (!failure.isEmpty()) {
        outcome.reason = tr("it could not be written: %1").arg(failure);
    } else if (!picture.result.ok) {
        outcome.reason = whyNotDownloaded(picture, file == nullptr);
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
        outcome.incomplete = !file->reachesJpegEnd();
        outcome.saved = !file->failed() && file->commit();
        if (!outcome.saved && file->nameTooLong()) {
            // The file system said it takes a name that long, and then did
            // not: once more under a shorter one, then the picture is skipped.
            const PicturePath shorter = shorterPicturePath(picture.where, picture.address);
            if (shorter.fileName != picture.where.fileName) {
                picture.where = shorter;
                outcome.saved = file->commitAs(shorter.path);
            }
        }
        // A name too long that no shorter one cures is refused for every
        // picture alike: the folder text leaves no room for a name, or the
        // file system takes none as long as the shortest we make.
        if (!outcome.saved) {
            outcome.reason = tr("it could not be saved: %1").arg(file->errorString());
            if (!file->failedForThisNameOnly())
                failure = file->errorString();
        }
        outcome.replacedOther = outcome.saved && file->replacedOther();
        outcome.incomplete = outcome.saved && outcome.incomplete;
    }
    outcome.fileName = picture.where.fileName;
    // As it is now: the folder box may be empty or relative, and the list
    // must still name this file once the current folder has changed.
    outcome.path = QFileInfo(picture.where.path).absoluteFilePath();
    outcome.shortened = picture.where.shortened;

    const QPointer<CaptureJob> alive(this);
    picture.state = Picture::State::Told;
    picture.outcome = outcome;
    Q_EMIT entryRewritten(index, outcome);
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
