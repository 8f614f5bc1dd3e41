#pragma once

#include "htmldocument.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

class PageScanner;
class QWebEngineProfile;

// The window's hidden browser. Navigate() returns at once; every accepted
// navigation is answered by a DocumentComplete() on the GUI thread, after
// which Document() holds one snapshot of the top-level document.
//
// Prepare() may load and scan the page a later Navigate() will most likely
// ask for, in a second hidden page, while the window does other work: when
// Navigate() then asks for that very address, the prepared scan answers it,
// once; any other Navigate() drops it. Nothing is reported for a prepared
// page until it is asked for.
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

    // Starts scanning address ahead of its Navigate(), in place of any page
    // prepared before. Does nothing before the engine has started, nor for
    // an address that would stay in the document now shown.
    void Prepare(const QString &address);
    void DropPrepared();

    // The last completed document, or null when the page could not be
    // scanned; errorString() then says why.
    const HtmlDocument *Document() const;
    QString errorString() const { return m_error; }

    bool isAttached() const { return m_current != nullptr; }

    // The page skips fetching images by default: the scan needs their
    // addresses, not their pixels.
    void setLoadImages(bool load);

    // The address as the engine would be given it ("example.com/x" gains a scheme).
    static QUrl addressToUrl(const QString &address);

Q_SIGNALS:
    void DocumentComplete(const QUrl &url);

private:
    void attach();
    PageScanner *newScanner();
    void scannerDone(PageScanner *scanner);
    void complete();

    QPointer<QWebEngineProfile> m_profile;
    PageScanner *m_current = nullptr;    // the page navigations go to
    PageScanner *m_ahead = nullptr;      // the prepared page, or one to prepare with
    QUrl m_prepared;                     // what m_ahead scans; empty when nothing
    std::optional<HtmlDocument> m_document;
    QString m_error;
    bool m_loadImages = false;
    bool m_owed = false;                 // a navigation is not yet answered
};
