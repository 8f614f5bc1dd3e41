#include "runsummary.h"

#include "showntext.h"

#include <QCoreApplication>
#include <QDir>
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
        lines.append(tr("%1: %2").arg(shownAddress(page.address), shownAddress(page.reason)));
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
    if (unsandboxed)
        lines.append(tr("The browser loaded the pages without its sandbox: Tessavo runs as root, where Chromium "
                        "cannot have one."));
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
        lines.append(tr("%1 (on %2): %3")
                             .arg(shownAddress(picture.address), shownAddress(picture.page.toDisplayString()),
                                  shownAddress(picture.reason)));
    return lines.join(u'\n');
}

void RunSummary::savedInto(const QString &folder)
{
    if (folders.isEmpty() || folders.constLast() != folder) {
        folders.removeOne(folder);
        folders.append(folder);
    }
}

QString RunSummary::summaryLine() const
{
    // One arg() for all: a folder's own "%1" is never taken for a place to fill.
    const QString pagesTaken = QString::number(pages);
    const QString savedCount = QString::number(saved);
    const QString lostCount = QString::number(lost.size());
    if (folders.isEmpty())
        return tr("Pages taken: %1. Pictures saved: %2, not saved: %3.").arg(pagesTaken, savedCount, lostCount);
    const QString folder = shownAddress(QDir::toNativeSeparators(folders.constLast()));
    const qsizetype others = folders.size() - 1;
    const QString where = others == 0 ? folder
            : others == 1             ? tr("%1 and 1 other folder").arg(folder)
                                      : tr("%1 and %2 other folders").arg(folder, QString::number(others));
    return tr("Pages taken: %1. Pictures saved: %2 in %3, not saved: %4.").arg(pagesTaken, savedCount, where, lostCount);
}
