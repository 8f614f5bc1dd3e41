#pragma once

#include "address.h"
#include "browserengine.h"
#include "htmldocument.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

// The window's browser. The web engine is not linked into the program: the
// browser module (tessavo-browser.so) is loaded at the first call that needs
// it, normally the first "Go!", and makes the hidden browser every call is
// handed to. A module that cannot be found or loaded is a Navigate() error
// that names the file and the loader's reason; the program goes on.
//
// Navigate() returns at once; every accepted navigation is answered by one
// DocumentComplete() on the GUI thread, after which Document() holds one
// snapshot of the top-level document. The pages of the next lines may be
// prepared ahead (Prepare()); PreparedComplete() tells that the first has
// been scanned.
class TInternetExplorer : public QObject, public PageBrowser, private BrowserEngine::Events
{
    Q_OBJECT
public:
    static constexpr qsizetype MaxAddressLength = ::MaxAddressLength;

    explicit TInternetExplorer(QObject *owner = nullptr);
    ~TInternetExplorer() override;

    // Where the module is looked for: next to the program, then in the
    // installed layout's library folder for it. Tests and the bench name
    // their build's module instead.
    static QStringList moduleCandidates();
    static void setModulePath(const QString &path);

    // False, with the reason, when the address cannot be handed to the
    // engine, or the module not loaded.
    bool Navigate(const QString &address, QString *errorString = nullptr) override;
    void Prepare(const QStringList &addresses) override;
    void DropPrepared() override;
    const HtmlDocument *PreparedDocument() const override;
    const HtmlDocument *Document() const override;
    QString errorString() const override;
    // Whether the module is loaded and its browser started.
    bool isAttached() const override { return m_engine != nullptr; }
    QByteArray userAgent() const override;

    // The page skips fetching images by default: the scan needs their
    // addresses, not their pixels.
    void setLoadImages(bool load);

    // A page's turn, from its load to its scan (its own navigations and the
    // reveal included), lasts this long at most, ahead of its turn or not:
    // then it is stopped and scanned as it stands. One that does not answer
    // that scan within the grace has no document (a script that never
    // yields); its hidden page is replaced. Tests may shorten both before
    // the first Navigate().
    static constexpr int TurnLimitMs = 30 * 1000;
    static constexpr int AnswerGraceMs = 5 * 1000;
    void setTurnLimit(int turnMs, int graceMs = AnswerGraceMs)
    {
        m_settings.turnLimitMs = turnMs;
        m_settings.answerGraceMs = graceMs;
    }

Q_SIGNALS:
    void DocumentComplete(const QUrl &url);
    // PreparedDocument() has come; no answer to any Navigate().
    void PreparedComplete();

private:
    // The module loaded and its browser made; false with the reason otherwise.
    bool attach(QString *errorString);
    void documentComplete(const QUrl &url) override;
    void preparedComplete() override;

    BrowserEngine *m_engine = nullptr;   // a child of this object, made in the module
    BrowserEngine::Settings m_settings{ false, TurnLimitMs, AnswerGraceMs };
};
