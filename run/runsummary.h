#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// What a run has done since its first "Go!" after the last "Done!" (or
// since the window opened): pages scanned, pictures saved and not, and
// every picture not saved with its page and why.
struct RunSummary
{
    struct Lost
    {
        QUrl page;
        QString address;
        QString reason;
    };

    int pages = 0;
    int saved = 0;
    QList<Lost> lost;

    // For the "Done!" box's details: the counts, then one line for each
    // picture lost, or one line saying none was.
    QString details() const;
};
