#pragma once

#include <QString>

// Scripts that let the scan tell when a loaded page's own scripts have done
// what they set out to do soon after its load.

// Injected at document creation into the page's own world, top frame only:
// the page's setTimeout, setInterval and requestAnimationFrame do what they
// always do, and then tell the scan's own world, with an event, of the
// timer's delay or of the frame asked for. Nothing of the page is altered
// or called besides.
QString timerSignScript();

// Injected at document creation into the scan's own world: for each timer
// the page set, a timer of ours with the same delay (an interval's followed
// tick by tick), and for each frame it asked for, a frame of ours. Timers
// run in the order they fall due and frame callbacks in the order they were
// asked for, so once ours has run, the page's has; a timer set between the
// two was set by the page's callback.
QString timerListenerScript();

// Run in the scan's own world for every step of a settle: answers how many
// of the page's timers still to come fall due within horizonMs of its load
// event, less those set after idleRounds rounds of timer callbacks in a row
// that ran since the page last changed an image element or the network
// (sinceNetworkMs ago; 0: now, -1: never), how many animation frames it
// asked for are still to come (only within that time), and how long ago an image element was last added,
// removed or given another address since the first step (-1: never). When
// the page is quiet by all of these, its image elements unchanged for
// quietMs, and networkQuiet holds, the answer carries scan's value too: the
// scan taken in the same look.
QString settleStepScript(int horizonMs, int quietMs, int idleRounds, int sinceNetworkMs, bool networkQuiet,
                         const QString &scan);
