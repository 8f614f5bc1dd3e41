#pragma once

#include <QList>
#include <QString>

// Processes at least `minDepth` levels below this one (1: children) whose
// command line contains `needle` (any, for an empty needle), read from /proc.
int descendantProcessCount(const QString &needle = QString(), int minDepth = 1);
// The ids of those processes.
QList<qint64> descendantProcesses(const QString &needle = QString(), int minDepth = 1);
// Those of processes that still run, whose command line still holds needle.
QList<qint64> stillRunning(const QList<qint64> &processes, const QString &needle = QString());
