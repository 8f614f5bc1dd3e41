/*
 * Broadcasts the bar's state as a D-Bus signal and remembers the last state sent, so that repeats
 * are dropped.
 */
#include "launcherprogress.h"

#include <QDBusMessage>

#include <cmath>

LauncherProgress::LauncherProgress()
    : LauncherProgress(QDBusConnection::sessionBus())
{
}

LauncherProgress::LauncherProgress(const QDBusConnection &bus)
    : m_bus(bus)
{
}

bool LauncherProgress::setProgress(double fraction)
{
    // NaN equals nothing, itself included, so it would defeat the comparison below; it becomes 0,
    // and 1.2 becomes 1.
    fraction = std::isnan(fraction) ? 0.0 : qBound(0.0, fraction, 1.0);
    if (m_shown == fraction)
        return false;
    if (!send({ { QStringLiteral("progress"), fraction }, { QStringLiteral("progress-visible"), true } }))
        return false;
    // Recorded only after a successful send, so a failed update is tried again at the next call.
    m_shown = fraction;
    return true;
}

bool LauncherProgress::clear()
{
    if (!m_shown)
        return false;
    if (!send({ { QStringLiteral("progress-visible"), false } }))
        return false;
    m_shown.reset();
    return true;
}

bool LauncherProgress::send(const QVariantMap &properties)
{
    if (!m_bus.isConnected())
        return false;
    QDBusMessage update = QDBusMessage::createSignal(Path, Interface, QStringLiteral("Update"));
    update << AppUri << properties;
    return m_bus.send(update);
}
