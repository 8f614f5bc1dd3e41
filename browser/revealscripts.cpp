/*
 * Builds the JavaScript that finds out whether a page defers pictures and then steps it through
 * being revealed. The sign travels one way: wrappers in the page's world dispatch an event named
 * by SignEvent on the document, a listener in the scan's world turns it into a global flag, and a
 * later expression reads that flag together with the body's attributes. Both ends get the name
 * from the one constant, so they cannot drift apart. The reveal step keeps its own state in
 * another global of the scan's world, which lets repeated calls share one watcher.
 */
#include "revealscripts.h"

namespace {

// The event that carries the sign from the page's world to ours. Only the
// fact crosses: a page that sends it too only gets revealed.
constexpr char SignEvent[] = "tessavo-may-defer";

} // namespace

// The event constructor, dispatchEvent and the document are taken at the start, so a page that
// replaces them later does not break the sign. The flag told is set before the dispatch, so the
// dispatch cannot lead to a second one. For handler properties only a truthy value counts:
// clearing onscroll with null passes through unnoted.
QString deferralSignScript()
{
    // Each wrapper calls the original with the same arguments and returns
    // its result; only the first call of any of them is noted.
    return QStringLiteral(R"JS(
(function () {
    'use strict';
    // Frames are not scanned.
    if (window.top !== window)
        return;
    var told = false;
    var dispatch = EventTarget.prototype.dispatchEvent;
    var PlainEvent = Event;
    var doc = document;
    function note() {
        if (told)
            return;
        told = true;
        try { dispatch.call(doc, new PlainEvent('%1')); } catch (e) {}
    }
    function wrap(owner, name, before) {
        var original = owner && owner[name];
        if (typeof original !== 'function')
            return;
        var wrapped = {
            [name]: function () {
                before.apply(this, arguments);
                return original.apply(this, arguments);
            }
        }[name];
        Object.defineProperty(wrapped, 'length', { value: original.length });
        Object.defineProperty(owner, name, {
            value: wrapped, writable: true, configurable: true, enumerable: false
        });
    }
    function noteScrollOrResize(type) {
        if (type === 'scroll' || type === 'resize')
            note();
    }
    if (window.IntersectionObserver)
        wrap(IntersectionObserver.prototype, 'observe', note);
    wrap(EventTarget.prototype, 'addEventListener', noteScrollOrResize);
    // Window's members live on the window itself. Called bare, the original
    // is given no receiver and takes the window, as it does unwrapped.
    wrap(window, 'requestAnimationFrame', note);
    wrap(window, 'webkitRequestAnimationFrame', note);
    // Handlers set as properties rather than listeners.
    [[window, 'onscroll'], [window, 'onresize'], [Document.prototype, 'onscroll']].forEach(function (p) {
        var d = Object.getOwnPropertyDescriptor(p[0], p[1]);
        if (!d || !d.set || !d.configurable)
            return;
        Object.defineProperty(p[0], p[1], {
            get: d.get,
            set: { [p[1]]: function (value) {
                if (value)
                    note();
                return d.set.call(this, value);
            } }[p[1]],
            enumerable: d.enumerable,
            configurable: true
        });
    });
})();
)JS").arg(QLatin1String(SignEvent));
}

QString noDialogsScript()
{
    // The forEach callback gives each name its own answer variable. In a plain loop with var the
    // four functions would share one, and confirm would return undefined, the last entry's answer,
    // in place of false.
    return QStringLiteral(R"JS(
(function () {
    var answers = { alert: undefined, confirm: false, prompt: null, print: undefined };
    Object.keys(answers).forEach(function (name) {
        var original = window[name];
        if (typeof original !== 'function')
            return;
        var answer = answers[name];
        var quiet = { [name]: function () { return answer; } }[name];
        Object.defineProperty(quiet, 'length', { value: original.length });
        Object.defineProperty(window, name, { value: quiet, writable: true, configurable: true, enumerable: true });
    });
})();
)JS");
}

// Has to run before the page's first sign: the page's side sends it once, so one that comes before
// this listener is lost.
QString deferralListenerScript()
{
    // The flag is declared outside any function to make it a global that later scripts of the same
    // world can read.
    return QStringLiteral(R"JS(
var tessavoMayDefer = false;
document.addEventListener('%1', function () { tessavoMayDefer = true; }, true);
)JS").arg(QLatin1String(SignEvent));
}

// The typeof test lets a document where the listener never ran read as false instead of throwing.
// An attribute counts by its presence, even when empty, and a document without a body gives false.
QString mayDeferScript()
{
    // Handlers written as attributes of the body never pass through a setter.
    return QStringLiteral(R"JS(
(function () {
    if (typeof tessavoMayDefer !== 'undefined' && tessavoMayDefer)
        return true;
    var body = document.body;
    return !!body && (body.hasAttribute('onscroll') || body.hasAttribute('onresize'));
})()
)JS");
}

// With quietMs 200, a scroll heard at 1000 sets changed to 1000, and the answer stays 0 until its
// timer runs. If that happens at 1230, timed becomes 1000 and a step at 1250 answers 250. A second
// change at 1100 would keep the answer at 0, since the first timer only brings timed to 1000. The
// first call always answers 0, as it counts as a change itself.
QString revealStepScript(int scrollY, int quietMs)
{
    // Assigning tessavoReveal without var creates the global that outlives the call; strict mode
    // would make that line throw. Watching starts before scrollTo, so the events of the first
    // scroll are counted too.
    return QStringLiteral(R"JS(
(function (scrollY, quietMs) {
    if (typeof tessavoReveal === 'undefined' || !tessavoReveal) {
        var state = { changed: 0, timed: -1, watcher: null, scrolls: 0, resizes: 0 };
        // A change counts as settled only once a timer of ours, set when it
        // came, has run: timers run in the order they fall due, so a timer
        // the page set on that change (a loader that looks 150 ms after the
        // last scroll) has run by then, however late a busy page runs them.
        var touch = function () {
            var at = performance.now();
            state.changed = at;
            setTimeout(function () { if (state.timed < at) state.timed = at; }, quietMs);
        };
        var addsImage = function (nodes) {
            for (var i = 0; i < nodes.length; ++i) {
                var n = nodes[i];
                if (n instanceof HTMLImageElement
                        || (n.nodeType === 1 && n.getElementsByTagName('img').length > 0))
                    return true;
            }
            return false;
        };
        state.watcher = new MutationObserver(function (records) {
            for (var i = 0; i < records.length; ++i) {
                var r = records[i];
                if (r.type === 'attributes' ? r.target instanceof HTMLImageElement : addsImage(r.addedNodes)) {
                    touch();
                    return;
                }
            }
        });
        state.watcher.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
        // The page's loaders start counting when the event reaches them,
        // a frame or more after the scroll was asked for.
        window.addEventListener('scroll', function () { ++state.scrolls; touch(); }, { capture: true, passive: true });
        window.addEventListener('resize', function () { ++state.resizes; touch(); }, { capture: true, passive: true });
        touch();
        tessavoReveal = state;
    }
    if (scrollY >= 0)
        window.scrollTo(0, scrollY);
    var root = document.scrollingElement || document.documentElement;
    var settled = tessavoReveal.timed >= tessavoReveal.changed;
    return {
        width: window.innerWidth,
        height: window.innerHeight,
        scrollHeight: root ? root.scrollHeight : 0,
        scrollY: Math.round(window.scrollY),
        scrolls: tessavoReveal.scrolls,
        resizes: tessavoReveal.resizes,
        quietMs: settled ? Math.round(performance.now() - tessavoReveal.changed) : 0
    };
})(%1, %2)
)JS").arg(scrollY).arg(quietMs);
}
