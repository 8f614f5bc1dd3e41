#include "runsummary.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("RunSummary", text);
}

void appendPages(QStringList &lines, const char *heading, const QList<RunSummary::Page> &pages)
{
    if (pages.isEmpty())
        return;
    lines.append(tr(heading));
    for (const RunSummary::Page &page : pages)
        lines.append(tr("%1: %2").arg(page.address, page.reason));
}

} // namespace

void RunSummary::countSaved(const QString &path, bool replacedOther)
{
    int &entries = entriesOfFile[path];
    ++entries;
    if (entries == 1) {
        ++saved;
        replaced += replacedOther ? 1 : 0;
        return;
    }
    sharedEntries += entries == 2 ? 2 : 1;
    overwritten += replacedOther ? 1 : 0;
}

bool RunSummary::lostNothing() const
{
    // A page that failed may have held pictures that its error page, or
    // what it showed when its turn ran out, did not list.
    return lost.isEmpty() && skipped.isEmpty() && failed.isEmpty() && overwritten == 0 && replaced == 0;
}

QString RunSummary::details() const
{
    QStringList lines;
    lines.append(tr("Pages taken: %1. Pictures saved: %2, not saved: %3.").arg(pages).arg(saved).arg(lost.size()));
    if (sharedEntries > 0)
        lines.append(tr("Entries that shared a file with another: %1 (their addresses give one file name).")
                             .arg(sharedEntries));
    if (replaced > 0)
        lines.append(tr("Files already in the folder replaced by another picture: %1.").arg(replaced));
    appendPages(lines, QT_TRANSLATE_NOOP("RunSummary", "Pages that failed to load:"), failed);
    appendPages(lines, QT_TRANSLATE_NOOP("RunSummary", "Pages skipped before they were scanned:"), skipped);
    if (lostNothing())
        lines.append(tr("No picture was lost."));
    if (!lost.isEmpty())
        lines.append(tr("Pictures not saved:"));
    for (const Lost &picture : lost)
        lines.append(tr("%1 (on %2): %3").arg(picture.address, picture.page.toDisplayString(), picture.reason));
    return lines.join(u'\n');
}
