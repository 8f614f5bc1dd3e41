#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <optional>

// The progress bar a dock or task bar draws over the program's entry (KDE
// Plasma's task manager, GNOME's docks): the launcher-entry signal they
// listen for on the session bus, naming tessavo.desktop. Nothing is sent
// where there is no session bus, nor when the entry would show what it
// already shows.
class LauncherProgress
{
public:
    static inline const QString Interface = QStringLiteral("com.canonical.Unity.LauncherEntry");
    static inline const QString Path = QStringLiteral("/io/github/tessavo/LauncherEntry");
    static inline const QString AppUri = QStringLiteral("application://tessavo.desktop");

    // On the session bus.
    LauncherProgress();
    // On another bus; tests start one of their own.
    explicit LauncherProgress(const QDBusConnection &bus);

    // Shows the bar at fraction, taken as 0 to 1. True when an update went out.
    bool setProgress(double fraction);
    // Hides the bar. True when an update went out.
    bool clear();

private:
    bool send(const QVariantMap &properties);

    QDBusConnection m_bus;
    std::optional<double> m_shown;   // the fraction the entry shows; none: no bar
};
