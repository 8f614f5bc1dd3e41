#pragma once

#include <QString>

// Scripts that let a hidden page reveal the pictures it defers until seen.
// The scan's own world is an isolated script world of each document,
// which page scripts cannot see or alter.

// Injected at document creation into the page's own world, top frame only:
// it notes, without changing what they do, the first time the page observes
// intersections, listens for scroll or resize, or asks for an animation
// frame, and tells the reveal's world with an event. Only those pages can
// be waiting to be seen.
QString deferralSignScript();

// Injected at document creation into every frame's own world: alert,
// confirm, prompt and print answer at once, as a user who says no would,
// without a dialog. A dialog holds the page's thread until it is answered,
// so a page that asks again and again would never let its hidden page
// load the next address.
QString noDialogsScript();

// Injected at document creation into the scan's own world: it keeps
// that sign where the page cannot reach it.
QString deferralListenerScript();

// An expression for the scan's own world after the load: true when the
// page may defer anything.
QString mayDeferScript();

// Run in the scan's own world for every step of a reveal: scrolls to
// scrollY (when >= 0) and answers the viewport and document sizes, the
// scroll position, how many scroll and resize events the page has had
// (they come with its next frame, not with the scroll), and how long ago an
// image element was last added or given another address, or the page last
// told of a scroll or resize: 0 until the page's timers due by quietMs after
// that have run. The first call starts watching for those.
QString revealStepScript(int scrollY, int quietMs);

