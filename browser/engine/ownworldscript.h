#pragma once

#include <QVariant>

#include <functional>

class QObject;
class QString;
class QWebEnginePage;

// Runs script in the application's own script world, where page scripts
// cannot see or alter it. The answer reaches done from the event loop,
// never from inside the engine's callback, and only while receiver lives.
void runInOwnWorld(QWebEnginePage *page, const QString &script, QObject *receiver,
                   std::function<void(const QVariant &result)> done);
