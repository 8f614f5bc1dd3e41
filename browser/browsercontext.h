#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <utility>

class DevToolsConnection;

// A browser context of one run, as a private window is one: the storage,
// caches and service workers of the pages made in it are its own, and go
// when it does. It is asked for at once and disposed of with this object.
class BrowserContext : public QObject
{
    Q_OBJECT
public:
    explicit BrowserContext(DevToolsConnection *connection, QObject *parent = nullptr);
    ~BrowserContext() override;

    // Calls made with its id: at once once the browser has made it, else
    // when it has, while receiver lives. The id is empty where it could
    // not be made: pages then open in the browser's own.
    void whenMade(QObject *receiver, std::function<void(const QString &id)> made);

private:
    void madeWith(const QString &id);

    QPointer<DevToolsConnection> m_connection;
    QString m_id;
    bool m_made = false;
    QList<std::pair<QPointer<QObject>, std::function<void(const QString &id)>>> m_waiting;
};
