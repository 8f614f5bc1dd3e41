/*
 * Keeps the account of the files a run saved and words the whole result for the user. countSaved()
 * and savedInto() update the record, and the other methods only read it. Figures on shared and
 * incomplete files are derived from the per-file records on each call, so they follow the latest
 * save. Both texts open with pagesTaken() and pass page addresses, reasons and the folder through
 * shownAddress().
 */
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

// The heading arrives untranslated, marked by QT_TRANSLATE_NOOP at the call, and is looked up
// here. An empty list adds no heading either.
void appendPages(QStringList &lines, const char *heading, const QList<RunSummary::Page> &pages)
{
    if (pages.isEmpty())
        return;
    lines.append(tr(heading));
    for (const RunSummary::Page &page : pages)
        lines.append(tr("%1: %2").arg(shownAddress(page.address), shownAddress(page.reason)));
}

} // namespace

void RunSummary::countSaved(const QString &path, const QString &address, bool replacedOther, bool incomplete)
{
    SavedFile &file = files[path];
    // The latest save decides: a complete picture written over an incomplete one clears the mark,
    // and the reverse sets it.
    file.incomplete = incomplete;
    // A path not seen before gets a fresh record with 0 entries, so 1 means the run's first save
    // there. Two addresses saved to one path, the second replacing the first's picture, give saved
    // 1, overwritten 1 and entries 2.
    if (++file.entries == 1) {
        file.address = address;
        ++saved;
        replaced += replacedOther ? 1 : 0;
        return;
    }
    // A file that two addresses went to counts as theirs, also where one
    // of them was listed twice: it holds only one of their pictures.
    file.severalAddresses = file.severalAddresses || address != file.address;
    overwritten += replacedOther ? 1 : 0;
}

// Counts entries, not files: one address saved three times to a path gives 3. If another address
// joins them, all 4 move to sharedByName(), so no entry is in both figures.
int RunSummary::sharedBySameAddress() const
{
    int entries = 0;
    for (const SavedFile &file : files)
        entries += file.entries > 1 && !file.severalAddresses ? file.entries : 0;
    return entries;
}

int RunSummary::sharedByName() const
{
    int entries = 0;
    for (const SavedFile &file : files)
        entries += file.severalAddresses ? file.entries : 0;
    return entries;
}

int RunSummary::savedIncomplete() const
{
    int incomplete = 0;
    for (const SavedFile &file : files)
        incomplete += file.incomplete ? 1 : 0;
    return incomplete;
}

QString RunSummary::pagesTaken() const
{
    QString text = tr("Pages taken: %1").arg(pages);
    if (!failed.isEmpty())
        text += tr(", %1 failed to load").arg(failed.size());
    if (!skipped.isEmpty())
        text += tr(", %1 skipped").arg(skipped.size());
    return text;
}

bool RunSummary::lostNothing() const
{
    // A page that failed may have held pictures that its error page, or
    // what it showed when its turn ran out, did not list; a picture saved
    // incomplete lost the rest of its data.
    return lost.isEmpty() && skipped.isEmpty() && failed.isEmpty() && overwritten == 0 && replaced == 0
            && savedIncomplete() == 0;
}

QString RunSummary::details() const
{
    QStringList lines;
    lines.append(tr("%1. Pictures saved: %2, not saved: %3.").arg(pagesTaken()).arg(saved).arg(lost.size()));
    if (unsandboxed)
        lines.append(tr("The browser loaded the pages without its sandbox: Tessavo runs as root, where Chromium "
                        "cannot have one."));
    // Each of these lines appears only when its count is above zero.
    if (const int entries = sharedBySameAddress())
        lines.append(tr("Entries that shared a file with another: %1 (the same address listed more than once).")
                             .arg(entries));
    if (const int entries = sharedByName())
        lines.append(tr("Entries that shared a file with another: %1 (addresses that give one file name).")
                             .arg(entries));
    if (const int incomplete = savedIncomplete())
        lines.append(tr("Pictures saved incomplete (their data ends early): %1.").arg(incomplete));
    if (replaced > 0)
        lines.append(tr("Files already in the folder replaced by another picture: %1.").arg(replaced));
    appendPages(lines, QT_TRANSLATE_NOOP("RunSummary", "Pages that failed to load:"), failed);
    appendPages(lines, QT_TRANSLATE_NOOP("RunSummary", "Pages skipped before they were scanned:"), skipped);
    // With no lost picture but a skipped or failed page, neither this line nor the list below
    // appears.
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
    // Moves a folder used again to the end without listing it twice: saving into A, B, then A
    // leaves B, A. The emptiness test must come first, as constLast() needs an element.
    if (folders.isEmpty() || folders.constLast() != folder) {
        folders.removeOne(folder);
        folders.append(folder);
    }
}

QString RunSummary::summaryLine() const
{
    // One arg() for all: a folder's own "%1" is never taken for a place to fill.
    const QString taken = pagesTaken();
    const QString savedCount = QString::number(saved);
    const QString lostCount = QString::number(lost.size());
    if (folders.isEmpty())
        return tr("%1. Pictures saved: %2, not saved: %3.").arg(taken, savedCount, lostCount);
    const QString folder = shownAddress(QDir::toNativeSeparators(folders.constLast()));
    // The last folder is named and the rest only counted: three folders give "and 2 other
    // folders".
    const qsizetype others = folders.size() - 1;
    const QString where = others == 0 ? folder
            : others == 1             ? tr("%1 and 1 other folder").arg(folder)
                                      : tr("%1 and %2 other folders").arg(folder, QString::number(others));
    return tr("%1. Pictures saved: %2 in %3, not saved: %4.").arg(taken, savedCount, where, lostCount);
}
