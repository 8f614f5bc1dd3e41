#pragma once

#include <QString>

// Scripts that let a hidden page reveal the pictures it defers until seen.

// Injected at document creation into the page's own world, top frame only:
// it notes, without changing what they do, the first time the page observes
// intersections, listens for scroll or resize, or asks for an animation
// frame, and tells the reveal's world with an event. Only those pages can
// be waiting to be seen.
QString deferralSignScript();

// Injected at document creation into the application's world: it keeps
// that sign where the page cannot reach it.
QString deferralListenerScript();

// Injected at document creation into the application's world: lays the
// document out once its markup is parsed and whenever a style sheet has
// come or failed. A page nobody shows is laid out only when asked, and a
// plugin element (<object>, <embed>) parsed while a style sheet was still
// coming holds the load open until a layout, which would never come.
QString layoutAfterStylesScript();

// An expression for the application's world after the load: true when the
// page may defer anything.
QString mayDeferScript();

// Run in the application's world for every step of a reveal: scrolls to
// scrollY (when >= 0) and answers the viewport and document sizes, the
// scroll position, how many scroll and resize events the page has had
// (they come with its next frame, not with the scroll), and how long ago an
// image element was last added or given another address, or the page last
// told of a scroll or resize: 0 until the page's timers due by quietMs after
// that have run. The first call starts watching for those.
QString revealStepScript(int scrollY, int quietMs);

