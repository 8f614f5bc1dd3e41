#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

// What a PageScanner does with its hidden page, and what the page tells it.
// A browser's page target is one (PageTarget); a test's stand-in may report
// in any order it likes. Every load is known by its loader, the browser's
// name for one navigation to a new document, so a report of an older load
// is told from one of the newest by its name, never by its order.
class ScanPage
{
public:
    // How the browser answered a load asked for.
    struct Navigation
    {
        // Of the new document that comes; empty when none does (an address
        // within the document held, a javascript: address run in it).
        QString loader;
        // Nothing to show for it: an answer without content, a download, or
        // a load that failed (then failure says why, in plain words).
        bool noDocument = false;
        QString failure;
    };

    // What the page reports, from the event loop.
    class Events
    {
    public:
        // The answer to load(ticket, ...).
        virtual void navigated(quint64 ticket, const Navigation &navigation) = 0;
        // The page went on to a new document by itself (a script, a refresh):
        // the loader of that load.
        virtual void loadStarted(const QString &loader) = 0;
        // The document of loader has loaded, and the page is going nowhere
        // else at once.
        virtual void loadEnded(const QString &loader) = 0;
        // The page's process ended (crashed, killed), or the browser did.
        virtual void processEnded(const QString &why) = 0;
        virtual void snapshotAnswered(quint64 ticket, const QVariant &result) = 0;
        virtual void revealSettled(quint64 ticket) = 0;
        // The page's own work since its load has gone quiet, or the wait
        // for it has reached its bound.
        virtual void settled(quint64 ticket) = 0;

    protected:
        ~Events() = default;
    };

    virtual ~ScanPage() = default;

    // navigated() with ticket follows, once, unless a newer load() comes first.
    virtual void load(quint64 ticket, const QUrl &url) = 0;
    virtual void stopLoading() = 0;
    // Ends whatever script of the page is running: one that never yields
    // answers nothing else.
    virtual void interrupt() = 0;
    // The loader of the document the page holds, and its address.
    virtual QString documentLoader() const = 0;
    virtual QUrl documentUrl() const = 0;
    // The snapshot script's answer comes back with its ticket. With
    // mayDefer, a page that may defer pictures answers true instead.
    virtual void askSnapshot(quint64 ticket, bool mayDefer) = 0;
    // Waits for the page's own work that can still add pictures (its
    // requests, timers due soon, changes to its image elements) to go
    // quiet, boundMs at most; settled() with the ticket follows.
    virtual void startSettle(quint64 ticket, int boundMs) = 0;
    // Stops that wait: nothing more is told of it.
    virtual void endSettle() = 0;
    // Shows the page the whole of itself; revealSettled() with the ticket
    // follows once it has settled.
    virtual void startReveal(quint64 ticket) = 0;
    // Back to the desktop window's size.
    virtual void endReveal() = 0;
    // A fresh page in place of one that does not answer: nothing it held
    // is kept, and no later page lands where it ran.
    virtual void replace() = 0;
    // Closes the page at once: nothing of it runs or reports any more.
    virtual void close() = 0;
    // What its document's script and DOM heaps held when its last load
    // ended, in bytes; 0 until told, and for a fresh page.
    virtual qint64 heapBytes() const { return 0; }
};
