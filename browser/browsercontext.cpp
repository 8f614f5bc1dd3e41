#include "browsercontext.h"

#include "devtools/devtoolsconnection.h"

namespace {

void dispose(DevToolsConnection *connection, const QString &id)
{
    if (connection && connection->isOpen() && !id.isEmpty())
        connection->send(QStringLiteral("Target.disposeBrowserContext"), { { QStringLiteral("browserContextId"), id } });
}

} // namespace

BrowserContext::BrowserContext(DevToolsConnection *connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
{
    // Answered to the connection, not to this object: one that goes before
    // its answer comes still has the context disposed of.
    const QPointer<BrowserContext> self(this);
    connection->send(QStringLiteral("Target.createBrowserContext"), {}, {}, connection,
                     [self, connection](const DevToolsReply &reply) {
        const QString id = reply.result.value(QLatin1String("browserContextId")).toString();
        if (self)
            self->madeWith(id);
        else
            dispose(connection, id);
    });
}

BrowserContext::~BrowserContext()
{
    dispose(m_connection, m_id);
}

void BrowserContext::whenMade(QObject *receiver, std::function<void(const QString &id)> made)
{
    if (!m_made) {
        m_waiting.append({ receiver, std::move(made) });
        return;
    }
    made(m_id);
}

void BrowserContext::madeWith(const QString &id)
{
    m_made = true;
    m_id = id;
    // The browser's own denial is its default context's: this one is told
    // too, before any page of it is made.
    if (m_connection && !id.isEmpty())
        m_connection->send(QStringLiteral("Browser.setDownloadBehavior"),
                           { { QStringLiteral("behavior"), QStringLiteral("deny") }, { QStringLiteral("browserContextId"), id } });
    for (auto &[receiver, made] : std::exchange(m_waiting, {})) {
        if (receiver)
            made(id);
    }
}
