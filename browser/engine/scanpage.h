#pragma once

#include <QDateTime>
#include <QUrl>
#include <QVariant>

// What a PageScanner does with its hidden page, and what the page tells it.
// The web engine's page is one (EnginePage); a test's stand-in may report
// the engine's events in any order it likes.
class ScanPage
{
public:
    // What the page reports, on the GUI thread. A report may come from
    // within the engine's own call: nothing new is started inside it.
    class Events
    {
    public:
        virtual void loadStarted() = 0;
        // The load ended, whatever became of it: done, failed or stopped;
        // failure says why it failed, in plain words, or is empty.
        virtual void loadEnded(const QString &failure = QString()) = 0;
        // forAnotherPage: ended on purpose, for another page that would not
        // answer in the same process.
        virtual void processEnded(const QString &why, bool forAnotherPage = false) = 0;
        virtual void snapshotAnswered(quint64 ticket, const QVariant &result) = 0;
        virtual void revealSettled(quint64 ticket) = 0;

    protected:
        ~Events() = default;
    };

    // What the page's history shows of the document it holds: a load that
    // commits a document changes it, one that commits none (an answer
    // without content, a download) leaves it as it was.
    struct Committed
    {
        int count = 0;
        int index = -1;
        QDateTime at;
        bool operator==(const Committed &) const = default;
    };

    virtual ~ScanPage() = default;

    virtual void load(const QUrl &url) = 0;
    virtual void stopLoading() = 0;
    // The address of the document the page holds, not of one still coming.
    virtual QUrl documentUrl() const = 0;
    // The page's address now, a jump within the document included.
    virtual QUrl url() const = 0;
    virtual Committed committed() const = 0;
    // The snapshot script's answer comes back with its ticket. With
    // mayDefer, a page that may defer pictures answers true instead.
    virtual void askSnapshot(quint64 ticket, bool mayDefer) = 0;
    // Shows the page the whole of itself; revealSettled() with the ticket
    // follows once it has settled.
    virtual void startReveal(quint64 ticket) = 0;
    virtual void endReveal() = 0;
    virtual void setLoadImages(bool load) = 0;
    // A fresh page in place of one that does not answer: its process is
    // ended, so no later page lands in it, and nothing it held is kept.
    virtual void replace() = 0;
};
