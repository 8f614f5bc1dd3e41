#pragma once

#include "htmldocument.h"

#include <QList>
#include <QString>
#include <QStringList>

// What a run asks of a browser: load a page out of sight, then list the
// addresses of its image elements, and maybe load the next pages ahead.
// Nothing here names a web engine. The browser tells its owner of a
// document complete and of a prepared page scanned; the owner hands those
// on to the run.
class PageBrowser
{
public:
    // Pages loaded and scanned ahead at most. A scan held costs only its
    // list of addresses; a window wider than the pages loading at once keeps
    // them loading while a slow page holds the run (real pages on the
    // loopback: 5.75 s with 6, 4.97 s with 12; over a 40 ms round trip:
    // 5.73 s and 5.18 s; 20 no better).
    static constexpr int MaxPrepared = 12;
    // Pages loaded at once at most, the one shown included: a page scanned
    // ahead is held as its scan, and what loaded it goes on to the next.
    static constexpr int MaxLoading = 4;

    virtual ~PageBrowser() = default;

    // Returns at once: false, with the reason, when the address cannot be
    // handed over (or the browser cannot be started); otherwise a document
    // complete follows, once.
    virtual bool Navigate(const QString &address, QString *errorString = nullptr) = 0;
    // Scans the first MaxPrepared of addresses, the Navigate()s expected
    // next, ahead of those calls; a Navigate() of the first of them is then
    // answered by its scan.
    virtual void Prepare(const QStringList &addresses) = 0;
    virtual void DropPrepared() = 0;
    // The run has ended: nothing of its pages keeps running (no script, no
    // request), and nothing is prepared.
    virtual void Unload() = 0;
    // The scans of the prepared pages that have come, in the order of their
    // addresses, up to the first still to come or that could not be scanned.
    virtual QList<const HtmlDocument *> PreparedDocuments() const = 0;
    // The last document complete, or null when the page could not be
    // scanned; errorString() then says why.
    virtual const HtmlDocument *Document() const = 0;
    virtual QString errorString() const = 0;
    // Whether the browser has started: until then one page is prepared at most.
    virtual bool isAttached() const = 0;
    // The User-Agent its pages are asked for with; empty until it has started.
    virtual QByteArray userAgent() const = 0;
    // Whether its pages load without its sandbox (the program runs as root,
    // where it cannot have one).
    virtual bool isUnsandboxed() const { return false; }
};
