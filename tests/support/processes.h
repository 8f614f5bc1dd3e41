#pragma once

#include <QString>

// Processes at least `minDepth` levels below this one (1: children) whose
// command line contains `needle` (any, for an empty needle), read from /proc.
int descendantProcessCount(const QString &needle = QString(), int minDepth = 1);
