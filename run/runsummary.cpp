#include "runsummary.h"

#include <QCoreApplication>
#include <QStringList>

QString RunSummary::details() const
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("RunSummary", text); };
    QStringList lines;
    lines.append(tr("Pages scanned: %1. Pictures saved: %2, not saved: %3.")
                         .arg(pages)
                         .arg(saved)
                         .arg(lost.size()));
    if (lost.isEmpty())
        lines.append(tr("No picture was lost."));
    for (const Lost &picture : lost)
        lines.append(tr("%1 (on %2): %3").arg(picture.address, picture.page.toDisplayString(), picture.reason));
    return lines.join(u'\n');
}
