/*
 * Builds the report of a finished run from its counts and lists, one line of text per fact.
 */
#include "runsummary.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("RunSummary", text);
}

// Headings arrive untranslated, only marked for extraction by the caller, and are translated here.
void appendPages(QStringList &lines, const char *heading, const QList<RunSummary::Page> &pages)
{
    if (pages.isEmpty())
        return;
    lines.append(tr(heading));
    for (const RunSummary::Page &page : pages)
        lines.append(tr("%1: %2").arg(page.address, page.reason));
}

} // namespace

bool RunSummary::lostNothing() const
{
    // A page that loaded with a failure but was scanned does not count: its pictures are known,
    // and those not saved are in lost.
    return lost.isEmpty() && skipped.isEmpty()
            && std::all_of(failed.cbegin(), failed.cend(), [](const Page &page) { return page.scanned; });
}

QString RunSummary::details() const
{
    QStringList lines;
    lines.append(tr("Pages taken: %1. Pictures saved: %2, not saved: %3.").arg(pages).arg(saved).arg(lost.size()));
    appendPages(lines, QT_TRANSLATE_NOOP("RunSummary", "Pages that failed to load:"), failed);
    appendPages(lines, QT_TRANSLATE_NOOP("RunSummary", "Pages skipped before they were scanned:"), skipped);
    if (lostNothing())
        lines.append(tr("No picture was lost."));
    if (!lost.isEmpty())
        lines.append(tr("Pictures not saved:"));
    // One arg call fills all three places at once, so a %20 inside an address is not taken for a
    // place marker.
    for (const Lost &picture : lost)
        lines.append(tr("%1 (on %2): %3").arg(picture.address, picture.page.toDisplayString(), picture.reason));
    return lines.join(u'\n');
}
