#pragma once

#include <QList>
#include <QString>

// Memory and CPU time of one process, as /proc tells them.
struct ProcessUsage
{
    int pid = 0;
    QString name;           // the program's file name
    QString engineRole;     // a browser process's --type: renderer, zygote, gpu-process, utility
    qint64 peakRssKiB = 0;  // VmHWM
    qint64 rssKiB = 0;      // VmRSS
    qint64 pssKiB = 0;      // Pss: pages shared with other processes counted in part
    double cpuSeconds = 0;  // user + system
    // user + system of its children that ended and were waited for: a page
    // process that went during the run is counted in its zygote's
    double childrenCpuSeconds = 0;
};

ProcessUsage processUsage(int pid);

// Every live process below this one: the browser's processes.
QList<ProcessUsage> descendantUsage();
