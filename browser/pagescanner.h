#pragma once

#include "htmldocument.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <optional>

class HiddenPage;
class PageReveal;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

// One hidden page and its scan. Every load() is answered by one scanned()
// on the GUI thread, unless stop() comes first; loads overtaken by a newer
// one are answered once, with the newest. A page that may defer pictures
// until they are seen is first shown the whole of itself and given a
// bounded time to settle (PageReveal), so the snapshot holds the addresses
// its own scripts put in.
class PageScanner : public QObject
{
    Q_OBJECT
public:
    // A load that has not ended loadLimitMs after it started is stopped,
    // and the page scanned as it stands.
    PageScanner(QWebEngineProfile *profile, bool loadImages, int loadLimitMs, QObject *parent = nullptr);
    ~PageScanner() override;

    void load(const QUrl &url);
    // Whatever is owed is forgotten, and what the page was loading stops.
    void stop();

    // Whether url would stay in the document now shown (another #fragment
    // of it, or a javascript: address run in it): no load, a scan at once.
    bool staysInDocument(const QUrl &url) const;
    // Another part of the document at page, reached without a load.
    static bool isFragmentOf(const QUrl &url, const QUrl &page);
    // A javascript: address, run in the document it is given to.
    static bool isScript(const QUrl &url);
    bool isScanning() const { return m_owed > 0; }
    // The address of the document the page holds, not of one still coming.
    QUrl pageUrl() const;
    // The answer to the last load, once scanned(): a document, or none and why.
    const std::optional<HtmlDocument> &document() const { return m_document; }
    QString errorString() const { return m_error; }

    void setLoadImages(bool load);

Q_SIGNALS:
    void scanned();

private:
    void startLoad(const QUrl &url);
    void cutLoad();
    void onLoadStarted();
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void startReveal(quint64 generation);
    void endReveal();
    void requestSnapshot(bool revealed = false);
    void snapshotArrived(quint64 generation, const QVariant &result);
    void complete(std::optional<HtmlDocument> document, const QString &error = QString());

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
    Committed committed() const;

    QPointer<HiddenPage> m_page;
    QPointer<QWebEngineView> m_view;  // never on screen; gives the page its viewport
    QPointer<PageReveal> m_reveal;
    QTimer m_loadCap;
    const int m_loadLimitMs;
    std::optional<HtmlDocument> m_document;
    QString m_error;
    QUrl m_requested;           // by the newest load
    std::optional<QUrl> m_jumpedTo;   // by the newest load, when it stays in the document
    std::optional<Committed> m_beforeLoad;   // as the newest load found the page, unless it stays in the document
    bool m_loading = false;
    bool m_stopping = false;    // stop() was asked while loading; the end is not seen yet
    std::optional<QUrl> m_deferred;   // asked for while stopping
    int m_owed = 0;             // loads not yet answered
    quint64 m_generation = 0;   // bumped by every load asked for or started
};
