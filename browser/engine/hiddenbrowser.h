#pragma once

#include "browserengine.h"
#include "htmldocument.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

class PageScanner;
class QWebEngineProfile;

// The browser module's browser: hidden pages of the web engine, started as
// it is made. Navigate() returns at once; every accepted navigation is
// answered by one documentComplete(), after which Document() holds one
// snapshot of the top-level document.
//
// Prepare() loads and scans the pages the next Navigate()s will most likely
// ask for, each in a hidden page of its own: when Navigate() then asks for
// the first of them, its prepared scan answers it, once; any other
// Navigate() drops them all. Of the prepared pages only the first is told
// of before it is asked for (preparedComplete()).
//
// There are never more hidden pages than MaxPrepared: once the shown page has
// been scanned, it is lent to prepare the next ones. An address within the
// shown page (a #fragment of it, a javascript: address) then loads it anew
// (and runs the script in it).
class HiddenBrowser : public QObject, public BrowserEngine
{
    Q_OBJECT
public:
    HiddenBrowser(Events *events, const Settings &settings, QObject *parent = nullptr);
    ~HiddenBrowser() override;

    bool Navigate(const QString &address, QString *errorString = nullptr) override;
    // In place of whatever was prepared before (a page already prepared for
    // the same place is kept); stops at an address that would stay in the
    // document before it.
    void Prepare(const QStringList &addresses) override;
    void DropPrepared() override;
    const HtmlDocument *PreparedDocument() const override;
    const HtmlDocument *Document() const override;
    QString errorString() const override { return m_error; }
    bool isAttached() const override { return true; }
    QByteArray userAgent() const override;
    void setLoadImages(bool load) override;

private:
    // An idle hidden page, or none when every one is at work.
    PageScanner *freeScanner();
    void scannerDone(PageScanner *scanner);
    void complete();

    struct Prepared
    {
        PageScanner *scanner = nullptr;
        QUrl url;
    };

    Events *m_events;
    Settings m_settings;
    QPointer<QWebEngineProfile> m_profile;
    PageScanner *m_current = nullptr;    // the page navigations go to, unless lent
    QList<Prepared> m_prepared;          // in the order they will be asked for
    QList<PageScanner *> m_spare;        // idle, kept for the next preparation
    int m_pages = 0;                     // hidden pages made
    QUrl m_shown;                        // the shown page's address
    std::optional<QUrl> m_scriptAfterLoad;   // a javascript: address for the shown page, loaded anew
    std::optional<HtmlDocument> m_document;
    QString m_error;
    bool m_owed = false;                 // a navigation is not yet answered
};
