#pragma once

#include "httpresult.h"
#include "pictureoutcome.h"
#include "retryrule.h"
#include "transferslots.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class HttpClient;
class HttpReply;

// The pictures of one scanned page: for each address that ends in JPG or
// JPEG, a download, the JPEG header check, the rename of the entry to its
// file name, and the all-or-nothing save into the folder. Several pictures
// are fetched at once, but they are checked, saved and renamed strictly in
// list order, as if fetched one by one: the list changes from top to
// bottom, and of two addresses with one file name the lower one wins. An
// address listed more than once is fetched and saved once, and each of its
// entries gets its outcome in its turn. Each
// picture is written as it arrives, to a temporary file that becomes the
// picture only once it has all come, its turn has come and it reads as a
// JPEG; one that arrives early waits in that file, one that fails gives it
// up at once.
//
// A download that fails for a passing cause is asked for again as the
// RetryRule says, the ones below it waiting their turn meanwhile; one that
// fails for good is silent: nothing is written. A host that cannot be
// reached is asked again by one picture alone while the host's others wait;
// once it gives up, every picture of that host still to come in the run
// (of every job that shares the transfer slots) fails at once alike. So is a save that fails
// for this picture's name alone (a folder of that name is in the way). A
// failed save that would fail for every picture (the folder is missing or
// not writable, the disk is full) stops the job where it is: every other
// transfer is dropped, saveFailed() is emitted and finished() never comes.
//
// The next page's job may prefetch() while this one runs: its pictures are
// fetched into their temporary files with the slots this job leaves free,
// and nothing is checked, saved or told until its start(). While it
// prefetches, the folder is the one named when prefetch() was called; the
// job is fit to start only while that is still the folder.
class CaptureJob : public QObject
{
    Q_OBJECT
public:
    // Pictures may be fetched at most this far below the first one not yet
    // saved, so a slow picture cannot leave the whole page waiting in open
    // temporary files.
    static constexpr int MaxAhead = 64;

    // folder is asked as each picture's transfer starts once the job has
    // started: the user may change it while the job runs.
    CaptureJob(HttpClient *client, const QStringList &addresses,
               std::function<QString()> folder, QObject *parent = nullptr);
    ~CaptureJob() override;

    // The window's jobs share one set of limits; by default a job has its
    // own. A picture held in memory where the folder took no file, and that
    // would pass the limit on bytes held, fails like a download.
    void setTransferSlots(TransferSlots *slots);
    // A picture refused with 403 is asked once more as the browser would:
    // with its User-Agent, and the page the pictures were listed in as
    // Referer. Where the browser's User-Agent is not told, a desktop
    // Chromium's of Debian 12's version.
    void setPage(const QUrl &page) { m_page = page; }
    // The run tells the one its browser asks pages with; until then, the
    // default (a job made without a browser, tests).
    void setBrowserUserAgent(const QByteArray &userAgent) { m_browserUserAgent = userAgent; }
    static constexpr QByteArrayView DefaultBrowserUserAgent =
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36";
    // Tests shorten its waits.
    RetryRule &retryRule() { return m_rule; }
    const QStringList &addresses() const { return m_addresses; }
    // The JPEG entries it rewrites, and the addresses it has not yet tried to
    // save (each once), in list order.
    int pictureCount() const { return int(m_entries.size()); }
    // How long until the picture whose turn it is is asked for again, in
    // ms; -1 when it is not waiting for that.
    qint64 nextAskedAgainIn() const;
    QStringList untried() const;

    // Fetches without a word until start().
    void prefetch();
    // Where prefetch() fetched into: the folder text when it was called.
    const QString &prefetchFolder() const { return m_prefetchFolder; }
    void start();
    // Stops at once: every transfer and every wait is dropped, every
    // temporary file goes, and nothing more is emitted.
    void cancel();

Q_SIGNALS:
    // A picture's turn is over, saved or not: its entry becomes the file name.
    void entryRewritten(int index, const PictureOutcome &outcome);
    void pictureSaved(const QString &path);
    void saveFailed(const QString &path, const QString &reason);
    // A picture failed for a passing cause and waits to be asked again.
    void waitingToAskAgain();
    void finished();

private:
    friend class TransferSlots;
    struct Picture;
    struct Entry
    {
        int index;           // in the list
        Picture *picture;    // of its address, shared with its other entries
    };

    void startTransfers();
    void startTransfer(Picture &picture);
    void transferEnded(Picture &picture, const HttpResult &result);
    bool askAgain(Picture &picture, const HttpResult &result);
    bool waitAgain(Picture &picture, int waitMs);
    void endRetry(Picture &picture);
    void endAtOnce(Picture &picture);
    void moveOn();
    void scheduleRetry();
    void commitInOrder();
    bool commit(Picture &picture, int index);   // false when the job has to stop
    QString whyNotDownloaded(const Picture &picture, bool heldInMemory) const;
    void dropAll();
    void letGoOf(Picture &picture);
    QString folderForTransfer() const;

    QPointer<HttpClient> m_client;
    const QStringList m_addresses;
    const std::function<QString()> m_folder;
    QString m_prefetchFolder;
    bool m_prefetching = false;
    QPointer<TransferSlots> m_slots;
    QUrl m_page;
    QByteArray m_browserUserAgent = DefaultBrowserUserAgent.toByteArray();
    RetryRule m_rule;
    QTimer m_retry;   // for the first picture whose wait ends
    std::vector<std::unique_ptr<Picture>> m_pictures;   // one for each address to save, in list order
    std::vector<Entry> m_entries;                      // the JPEG entries, in list order
    size_t m_nextToCommit = 0;                         // in m_entries
    bool m_committing = false;   // started, not just prefetching
    bool m_stopped = false;
};
