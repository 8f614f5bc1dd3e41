#pragma once

#include "jpegend.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// One picture written all or nothing. Its bytes go into a temporary file in
// the destination folder as they arrive; only commit() puts it under its
// final name, replacing a file of that name in one rename. Discarded or
// destroyed before that, it leaves the folder as it was. Where the file
// system allows, the temporary file has no name until commit(), so even a
// killed program leaves nothing behind; elsewhere it has a short hidden
// name of its own, so any name the file system takes can be saved.
//
// Nothing is synced to disk: a sync per picture waits on the disk longer
// than a fast network takes to bring the picture, and the tools a user would
// pick instead (wget, curl) do not sync either.
class PictureFile
{
public:
    enum class Temporary { Unnamed, Named };

    // The start of a file that the header check reads: a JPEG header that
    // does not end within it is taken for no picture.
    static constexpr qsizetype HeaderLimit = 512 * 1024;

    // A symbolic link at path stays and the file it points to is replaced,
    // unless the link stands in a sticky folder that others may write to
    // (such as /tmp) and is not the user's own: then the link itself is
    // replaced, so nobody can point a save at another of the user's files.
    explicit PictureFile(const QString &path, Temporary temporary = Temporary::Unnamed);
    ~PictureFile();
    PictureFile(const PictureFile &) = delete;
    PictureFile &operator=(const PictureFile &) = delete;

    // Each false leaves errorString() with the system's reason.
    bool open();
    // Small pieces are gathered in memory and written out together: the
    // page cache takes a large write in large pieces of memory, at a fraction
    // of the cost of the same bytes in libcurl's 16 KiB calls. So a failure
    // to write may show only at a later call, or at flush().
    bool write(QByteArrayView bytes);
    // Writes out what is gathered and lets go of its memory: for when the
    // last piece has come and the file waits its turn.
    bool flush();
    // Whether the bytes written so far read as a JPEG picture's header.
    bool readsAsJpeg();
    // Whether they reach the picture's end marker: one that does not was cut
    // short, though its server may have said that was all.
    bool reachesJpegEnd() const { return m_end.reached(); }
    bool commit();
    // After a commit that failed for a name too long, under another name.
    bool commitAs(const QString &path);
    // Gives the disk space back at once; failed() and errorString() stay.
    void discard();

    bool failed() const { return m_error != 0; }
    QString errorString() const;
    // After a failed commit: whether only this name is at fault (a folder
    // stands where the picture would go, say), so other pictures would save.
    // A name too long is not: only a shorter one can tell.
    bool failedForThisNameOnly() const { return m_nameOnly; }
    // After a failed commit: the name was longer than the file system takes,
    // the path as a whole was not too long; the picture waits, under its
    // temporary name, for commitAs() until discarded.
    bool nameTooLong() const { return m_nameTooLong; }
    qint64 size() const { return m_size; }
    // After a commit: whether it replaced a file that held other bytes, or
    // something that was no file. The same picture saved again replaced nothing.
    bool replacedOther() const { return m_replacedOther; }

private:
    bool writeGathered();
    bool writeOut(QByteArrayView bytes);
    bool fail(int error);
    bool nameTemporary();
    bool renameTemporary();
    bool targetHoldsOther() const;

    QByteArray m_target;      // the final name, links followed where safe
    QByteArray m_temporary;   // empty while the temporary file has no name
    Temporary m_kind;
    // Past 128 KiB the gain levels off (measured up to 512 KiB); at
    // 2 MiB it was slower.
    static constexpr qsizetype GatherLimit = 256 * 1024;

    QByteArray m_gathered;    // written, not yet written out
    JpegEnd m_end;            // followed as the bytes are written
    int m_fd = -1;
    qint64 m_size = 0;
    int m_error = 0;
    bool m_nameOnly = false;
    bool m_nameTooLong = false;
    bool m_replacedOther = false;
};
