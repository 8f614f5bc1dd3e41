#pragma once

#include "htmldocument.h"
#include "pagebrowser.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <optional>

class PageScanner;
class QWebEngineProfile;

// The window's hidden browser. Navigate() returns at once; every accepted
// navigation is answered by a DocumentComplete() on the GUI thread, after
// which Document() holds one snapshot of the top-level document.
//
// Prepare() may load and scan the pages the next Navigate()s will most
// likely ask for, each in a hidden page of its own, while the window does
// other work: when Navigate() then asks for the first of them, its prepared
// scan answers it, once; any other Navigate() drops them all. Of the
// prepared pages only the first is told of before it is asked for, so the
// window can fetch its pictures ahead (PreparedComplete()).
//
// There are never more hidden pages than MaxPrepared: once the shown page has
// been scanned, it is lent to prepare the next ones. An address within the
// shown page (a #fragment of it, a javascript: address) then loads it anew
// (and runs the script in it).
//
// The web engine is started by the first Navigate(), not before.
class TInternetExplorer : public QObject, public PageBrowser
{
    Q_OBJECT
public:
    // Chromium refuses longer addresses without a word, which would stall a run.
    static constexpr qsizetype MaxAddressLength = 2 * 1024 * 1024;

    explicit TInternetExplorer(QObject *owner = nullptr);
    ~TInternetExplorer() override;

    // Must run before the QApplication is created.
    static void prepareApplication();

    // False, with the reason, when the address cannot be handed to the engine.
    bool Navigate(const QString &address, QString *errorString = nullptr) override;

    // Page scans run side by side (MaxPrepared), so a run of quick pages is
    // not bound by one scan's latency; each hidden page costs a page process
    // of memory, and a new one is slow to start.

    // Scans the first MaxPrepared of addresses, the Navigate()s expected
    // next in their order, ahead of those calls, in place of whatever was
    // prepared before (a page already prepared for the same place is kept).
    // Does nothing before the engine has started, and stops at an address
    // that would stay in the document before it.
    void Prepare(const QStringList &addresses) override;
    void DropPrepared() override;

    // The scan of the first prepared page, once it is done: null before,
    // and when it could not be scanned.
    const HtmlDocument *PreparedDocument() const override;

    // The last completed document, or null when the page could not be
    // scanned; errorString() then says why.
    const HtmlDocument *Document() const override;
    QString errorString() const override { return m_error; }

    bool isAttached() const override { return !m_profile.isNull(); }

    // The page skips fetching images by default: the scan needs their
    // addresses, not their pixels.
    void setLoadImages(bool load);

    // A page still loading this long after its load started (a script or a
    // frame that never comes) is stopped and scanned as it stands, ahead of
    // its turn or not. Tests may shorten it before the first Navigate().
    static constexpr int LoadLimitMs = 30 * 1000;
    void setLoadLimit(int ms) { m_loadLimitMs = ms; }

    // The address as the engine would be given it ("example.com/x" gains a scheme).
    static QUrl addressToUrl(const QString &address);

Q_SIGNALS:
    void DocumentComplete(const QUrl &url);
    // PreparedDocument() has come; no answer to any Navigate().
    void PreparedComplete();

private:
    void attach();
    // An idle hidden page, or none when every one is at work.
    PageScanner *freeScanner();
    void scannerDone(PageScanner *scanner);
    void complete();

    struct Prepared
    {
        PageScanner *scanner = nullptr;
        QUrl url;
    };

    QPointer<QWebEngineProfile> m_profile;
    PageScanner *m_current = nullptr;    // the page navigations go to, unless lent
    QList<Prepared> m_prepared;          // in the order they will be asked for
    QList<PageScanner *> m_spare;        // idle, kept for the next preparation
    int m_pages = 0;                     // hidden pages made
    QUrl m_shown;                        // the shown page's address
    std::optional<QUrl> m_scriptAfterLoad;   // a javascript: address for the shown page, loaded anew
    std::optional<HtmlDocument> m_document;
    QString m_error;
    bool m_loadImages = false;
    int m_loadLimitMs = LoadLimitMs;
    bool m_owed = false;                 // a navigation is not yet answered
};
