#pragma once

#include "htmldocument.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

class HiddenPage;
class PageReveal;
class QWebEngineProfile;
class QWebEngineView;

// The window's hidden browser. Navigate() returns at once; every accepted
// navigation is answered by a DocumentComplete() on the GUI thread, after
// which Document() holds one snapshot of the top-level document.
//
// A page that may defer pictures until they are seen is first shown the
// whole of itself and given a bounded time to settle (PageReveal), so the
// snapshot holds the addresses its own scripts put in.
//
// The web engine is started by the first Navigate(), not before.
class TInternetExplorer : public QObject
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
    bool Navigate(const QString &address, QString *errorString = nullptr);

    // The last completed document, or null when the page could not be
    // scanned; errorString() then says why.
    const HtmlDocument *Document() const;
    QString errorString() const { return m_error; }

    bool isAttached() const { return !m_page.isNull(); }

    // The page skips fetching images by default: the scan needs their
    // addresses, not their pixels.
    void setLoadImages(bool load);

    // The address as the engine would be given it ("example.com/x" gains a scheme).
    static QUrl addressToUrl(const QString &address);

Q_SIGNALS:
    void DocumentComplete(const QUrl &url);

private:
    void attach();
    void onLoadStarted();
    void onLoadFinished();
    void startReveal(quint64 generation);
    void endReveal();
    void requestSnapshot(bool revealed = false);
    void snapshotArrived(quint64 generation, const QVariant &result);
    void complete(std::optional<HtmlDocument> document, const QString &error = QString());

    QPointer<QWebEngineProfile> m_profile;
    QPointer<HiddenPage> m_page;
    QPointer<QWebEngineView> m_view;  // never on screen; gives the page a viewport
    QPointer<PageReveal> m_reveal;
    std::optional<HtmlDocument> m_document;
    QString m_error;
    QUrl m_requested;                 // by the newest navigation
    bool m_loadImages = false;
    bool m_loading = false;
    int m_owed = 0;             // navigations not yet answered by a completion
    quint64 m_generation = 0;   // bumped by every navigation and load start
};
