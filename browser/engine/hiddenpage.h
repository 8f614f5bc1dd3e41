#pragma once

#include <QWebEnginePage>

// A page nobody sees: it must never wait on a person, so every dialog,
// window or permission a page asks for is answered "no" at once.
class HiddenPage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit HiddenPage(QWebEngineProfile *profile, QObject *parent = nullptr);

protected:
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg,
                          const QString &defaultValue, QString *result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int lineNumber, const QString &sourceID) override;
};
