#pragma once

#include <QString>

// How far a run is, for the window's title and the task bar: the page
// taken last among all the run has taken and still has queued, and how
// many of its pictures have had their turn.
struct RunProgress
{
    enum class Stage { Idle, Loading, Saving, Paused };

    Stage stage = Stage::Idle;
    int page = 0;        // the page taken last, counted from 1
    int pages = 0;       // taken so far and still queued
    QString address;     // of the page taken last
    int picture = 0;     // of its JPEG pictures, those whose turn is over
    int pictures = 0;
    qint64 askedAgainInMs = -1;   // the picture whose turn it is waits this long to be asked again

    // One line for a title, empty when no run goes: "Page 2 of 5: loading
    // http://example.com/", "Page 2 of 5: picture 3 of 20", "Page 2 of 5:
    // picture 3 of 20, asked again in 2 s", "Page 2 of 5: paused".
    // The address as the window shows one (shownAddress()).
    QString text() const;
    // Of the whole run, from 0 to 1: pages done, and the part of this one.
    double fraction() const;
};
