#pragma once

#include <QList>
#include <QString>

// Peak resident memory and CPU time of one process, as /proc tells them.
struct ProcessUsage
{
    int pid = 0;
    QString name;           // the program's file name
    qint64 peakRssKiB = 0;  // VmHWM
    double cpuSeconds = 0;  // user + system
};

ProcessUsage processUsage(int pid);

// Every live process below this one: the web engine's helpers.
QList<ProcessUsage> descendantUsage();
