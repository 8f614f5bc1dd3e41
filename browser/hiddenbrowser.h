#pragma once

#include "htmldocument.h"
#include "pagebrowser.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

class BrowserContext;
class BrowserProcess;
class PageScanner;

// The hidden browser: page targets of the system's Chromium, which is
// started at the first call that needs it and again after it has died.
// Navigate() returns at once; every accepted navigation is answered by one
// DocumentComplete(), after which Document() holds one snapshot of the
// top-level document.
//
// Prepare() loads and scans the pages the next Navigate()s will most likely
// ask for: when Navigate() then asks for the first of them, its prepared
// scan answers it, once; any other Navigate() drops them all. Each prepared
// page's scan is told of as it comes (PreparedComplete()), before it is
// asked for, so that its pictures may be fetched ahead.
//
// There are never more hidden pages than MaxLoading, fewer than the pages
// prepared: a prepared page's scan is held as it came, and its hidden page
// goes on to the next page waiting for one, nearer pages first. Once the
// shown page has been scanned, it is lent too. An address within the shown
// page (a #fragment of it, a javascript: address) is scanned in it while
// its hidden page still shows it; once that page has gone on, it loads the
// page anew (and runs the script in it).
//
// Should the browser die or stop answering, it is ended and a new one is
// started: the page it was loading for the navigation owed fails with the
// reason, and every other page (the one owed, if its load had not started;
// the pages being prepared) is loaded again in the new one.
//
// The pages of a run live in a browser context of their own, made with the
// first of them and disposed of at Unload(): nothing they stored or started
// (storage, caches, service workers) outlives the run.
class HiddenBrowser : public QObject, public PageBrowser
{
    Q_OBJECT
public:
    struct Settings
    {
        bool loadImages = false;
        int turnLimitMs = 0;      // a page's turn, load to scan, at most
        int answerGraceMs = 0;    // then, for the scan as it stands
    };

    // A hidden page is made anew for the next page, in a fresh page
    // process, once it has loaded this many pages or its page's heaps held
    // WornHeapBytes after a load: what pages of one site leave in their
    // process adds up, about 3 MiB of heap a real page. Real pages at 4
    // hidden pages, 12 prepared: peak PSS 507-513 MiB made anew every 10
    // loads, 448 every 5, 392-402 every 3; small pages (25 images each)
    // hold 6 MiB after 7 loads, and each page made anew costs them its
    // time (every 3 loads: 0.52 s against 0.40 s for 50 pages).
    static constexpr int LoadsPerTarget = 10;
    static constexpr qint64 WornHeapBytes = 8 * 1024 * 1024;

    explicit HiddenBrowser(const Settings &settings, QObject *parent = nullptr);
    ~HiddenBrowser() override;

    bool Navigate(const QString &address, QString *errorString = nullptr) override;
    // In place of whatever was prepared before (a page already prepared for
    // the same place is kept); stops at an address that would stay in the
    // document before it.
    void Prepare(const QStringList &addresses) override;
    void DropPrepared() override;
    void Unload() override;
    QList<const HtmlDocument *> PreparedDocuments() const override;
    const HtmlDocument *Document() const override;
    QString errorString() const override { return m_error; }
    bool isAttached() const override;
    QByteArray userAgent() const override;

    // Until the first page is made.
    Settings &settings() { return m_settings; }
    // The browser while it runs, and its hidden pages, for tests.
    BrowserProcess *browserProcess() const;
    int pageCount() const { return m_pages; }

Q_SIGNALS:
    void DocumentComplete(const QUrl &url);
    // A prepared page's scan has come; no answer to any Navigate().
    void PreparedComplete();

private:
    // A scan as it came, kept once its hidden page has gone on to another.
    struct Scan
    {
        QUrl pageUrl;
        std::optional<HtmlDocument> document;
        QString error;
        PageScanner *shownIn = nullptr;   // idle, still showing it: until it loads another
    };

    // A page prepared is at one stage at a time, and each event does what
    // the table says ("-": nothing):
    //
    // | stage   | a hidden page is free | its scan comes                  | Navigate() asks for it                    | left out of the next Prepare(), or another Navigate() | the browser ends |
    // |---------|-----------------------|---------------------------------|-------------------------------------------|-------------------------------------------------------|------------------|
    // | Waiting | Loading in it         | -                               | loaded as any other address               | dropped                                               | -                |
    // | Loading | -                     | Scanned: its hidden page goes   | its hidden page is the one shown, and its | stopped: its hidden page is free                      | Waiting, loaded  |
    // |         |                       | on, still showing it            | scan answers when it comes                |                                                       | in the new one   |
    // | Scanned | -                     | -                               | its scan answers, in the hidden page that | dropped                                               | -                |
    // |         |                       |                                 | still shows it, if any                    |                                                       |                  |
    //
    // With every hidden page at work, a page nearer the shown one takes the
    // hidden page of the farthest one Loading, which is Waiting again.
    struct Prepared
    {
        enum class Stage { Waiting, Loading, Scanned };
        Stage stage() const { return scanner ? Stage::Loading : scan ? Stage::Scanned : Stage::Waiting; }

        PageScanner *scanner = nullptr;   // Loading in it
        QUrl url;
        std::optional<Scan> scan;         // Scanned
    };

    bool startBrowser(QString *errorString);
    void browserEnded(const QString &why);
    // In a new browser, what the one that ended held; lost fails with why.
    void restart(QString why, std::optional<QUrl> lost, std::optional<QUrl> again);
    void dropPages();
    // An idle hidden page, or none when every one is at work.
    PageScanner *freeScanner();
    static bool isWorn(const PageScanner *scanner);
    // An idle hidden page, or else the one the farthest prepared page loads
    // in, which then waits again; none when no page is prepared.
    PageScanner *takeScanner(qsizetype nearerThan);
    // Hands idle hidden pages to the prepared pages waiting, nearer first.
    void prepareWaiting();
    void scannerDone(PageScanner *scanner);
    bool showsPrepared(const PageScanner *scanner) const;
    static Scan scanOf(const PageScanner *scanner);
    void complete(const Scan &scan);

    Settings m_settings;
    QPointer<BrowserProcess> m_browser;
    QPointer<BrowserContext> m_context;  // of the run, made with its first page
    PageScanner *m_current = nullptr;    // the page navigations go to, unless lent
    QList<Prepared> m_prepared;          // in the order they will be asked for
    QList<PageScanner *> m_spare;        // idle, kept for the next preparation
    int m_pages = 0;                     // hidden pages made
    QUrl m_shown;                        // the shown page's address
    std::optional<QUrl> m_scriptAfterLoad;   // a javascript: address for the shown page, loaded anew
    std::optional<HtmlDocument> m_document;
    QString m_error;
    bool m_owed = false;                 // a navigation is not yet answered
    quint64 m_navigations = 0;           // a held scan answers only the navigation it was taken for
    quint64 m_loadedAgain = 0;           // the navigation whose page was loaded again in a new browser
};
