#pragma once

#include <QString>
#include <QStringList>

struct PictureOutcome;
struct RunProgress;
struct RunSummary;

// What a run needs of its window: the queue of page addresses, the folder
// text, the list of the page taken, and the messages. Tests give a run a
// stand-in of plain data.
class RunWindow
{
public:
    // The queue's first lines, at most this many.
    virtual QStringList queuedLines(int most) const = 0;
    virtual int queueLineCount() const = 0;
    // Once the browser has accepted the head line's address.
    virtual void removeHeadLine() = 0;
    // Milliseconds since the user last changed the head line while it holds
    // the text cursor; -1 when the user is not in it. The run's own "Go!"
    // waits for a line still being typed.
    virtual qint64 headLineTypedAgo() const = 0;
    virtual QString folderText() const = 0;

    // The page taken: its image addresses in the list, in document order.
    virtual void showEntries(const QStringList &addresses) = 0;
    // A picture's turn is over: its entry becomes its file name.
    virtual void showOutcome(int index, const PictureOutcome &outcome) = 0;
    virtual void showDone(const RunSummary &summary) = 0;
    // How far the run is; a progress at Idle when it has ended.
    virtual void showProgress(const RunProgress &progress) = 0;
    virtual void showError(const QString &message) = 0;
    // The program's own click of "Go!", which goes through the button as
    // the user's does.
    virtual void clickGo() = 0;

protected:
    ~RunWindow() = default;
};
