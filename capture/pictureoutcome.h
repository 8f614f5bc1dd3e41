#pragma once

#include <QMetaType>
#include <QString>

// What became of one picture, as the list shows it.
struct PictureOutcome
{
    QString fileName;        // the entry's new text: the file's name in the folder
    QString path;            // the absolute path it was saved to, or would have been
    bool saved = false;
    bool incomplete = false; // saved, but its data ends before the picture's end marker
    qint64 size = 0;         // bytes written, when saved
    bool shortened = false;  // the name by the rule was too long for the file system
    QString reason;          // why it was not saved, in plain words
    int attempts = 1;        // how often it was asked for
    bool repeated = false;   // its address is listed above: that entry's outcome, not saved again
    bool replacedOther = false;   // the save replaced a file of that name that held another picture

    // One or two sentences for a tooltip.
    QString description() const;
};

Q_DECLARE_METATYPE(PictureOutcome)
