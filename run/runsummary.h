#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// What a run has done since its first "Go!" after the last "Done!" (or
// since the window opened): the pages taken from the queue, those that
// failed to load and those skipped before they were scanned, the files
// saved and what they replaced, and every picture not saved with its page
// and why.
struct RunSummary
{
    struct Lost
    {
        QUrl page;
        QString address;
        QString reason;
    };
    struct Page
    {
        QString address;
        QString reason;
        bool scanned = true;   // a failed page is still scanned, unless its scan failed too
    };

    int pages = 0;             // lines taken from the queue
    QList<Page> failed;        // loaded with a failure, or not scanned at all
    QList<Page> skipped;       // taken, then left before their scan: the run moved on
    // A file saved by the run: how many entries went to it, and from which address.
    struct SavedFile
    {
        int entries = 0;
        QString address;                 // of its first entry
        bool severalAddresses = false;   // its entries came from addresses that give one file name
        bool incomplete = false;         // as saved last: its data ends before the picture's end
    };

    int saved = 0;             // files: entries that went to one file count once
    int overwritten = 0;       // pictures of the run that another, of the same file name, replaced
    int replaced = 0;          // files of the folder from before the run that now hold another picture
    QList<Lost> lost;          // each picture once, however often its page lists it
    QHash<QString, SavedFile> files;   // by absolute path
    QStringList folders;       // each folder pictures were saved into, the one of the last picture last
    bool unsandboxed = false;  // pages were loaded without the browser's sandbox

    // An entry of address saved at path: the same file an entry of the run
    // went to before, or a new one. Whether it replaced another picture
    // there, and whether its data ended early.
    void countSaved(const QString &path, const QString &address, bool replacedOther, bool incomplete = false);
    // Saved entries that went to a file another entry went to too: those of
    // files only one address went to (it was listed more than once), and
    // those of files that several addresses of one file name went to.
    int sharedBySameAddress() const;
    int sharedByName() const;
    // Files saved whose data ends early.
    int savedIncomplete() const;
    // A picture was saved into folder.
    void savedInto(const QString &folder);

    // Whether every picture the run was given is known to be saved: every
    // page loaded and was scanned, no picture was lost or saved incomplete,
    // and none replaced another.
    bool lostNothing() const;
    // For the "Done!" box's details: the counts, whether pages were loaded
    // without the browser's sandbox, then the pages that failed
    // or were skipped, then one line for each picture lost, or one line
    // saying none was. Addresses and reasons as the window shows them
    // (shownAddress()): a page writes no line of its own into them.
    QString details() const;
    // The one line under "Done!": the pages taken (and how many of them
    // failed to load or were skipped), the pictures saved and into which
    // folder, those not saved.
    QString summaryLine() const;

private:
    // "Pages taken: 16, 1 failed to load, 2 skipped"
    QString pagesTaken() const;
};
