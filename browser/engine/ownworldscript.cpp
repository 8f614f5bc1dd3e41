/*
 * Brings a script's result to the caller in two hops: the engine's callback, then a zero timer on
 * the receiver.
 */
#include "ownworldscript.h"

#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>

void runInOwnWorld(QWebEnginePage *page, const QString &script, QObject *receiver,
                   std::function<void(const QVariant &result)> done)
{
    // The QPointer covers a receiver deleted before the engine answers, the timer's context one
    // deleted after.
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                        [receiver = QPointer<QObject>(receiver), done = std::move(done)](const QVariant &result) {
                            // The receiver as context: nothing runs once it is gone.
                            if (receiver)
                                QTimer::singleShot(0, receiver.data(), [done, result] { done(result); });
                        });
}
