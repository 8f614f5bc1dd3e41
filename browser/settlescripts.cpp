#include "settlescripts.h"

namespace {

// The events that carry a timer's delay, or a frame asked for, from the
// page's world to ours. Only a number crosses.
constexpr char TimerEvent[] = "tessavo-timer";
constexpr char IntervalEvent[] = "tessavo-interval";
constexpr char FrameEvent[] = "tessavo-frame";

} // namespace

QString timerSignScript()
{
    // A proxy keeps the function's own name and length, and reads as native
    // code; the original is called first, with the same receiver and
    // arguments, and its result returned. Delays that are not plain numbers or strings are
    // not read: reading them could run the page's own code. What it uses is
    // taken before any script of the page runs.
    return QStringLiteral(R"JS(
(function () {
    'use strict';
    if (window.top !== window)
        return;
    var dispatch = EventTarget.prototype.dispatchEvent;
    var PlainUIEvent = UIEvent;
    var apply = Reflect.apply;
    var toNumber = Number;
    var min = Math.min;
    var floor = Math.floor;
    var doc = document;
    function tell(type, delay) {
        try { apply(dispatch, doc, [new PlainUIEvent(type, { detail: delay })]); } catch (e) {}
    }
    function delayOf(value) {
        if (value === undefined)
            return 0;
        var t = typeof value;
        if (t !== 'number' && t !== 'string')
            return -1;
        var n = toNumber(value);
        return n > 0 ? min(floor(n), 2147483647) : 0;
    }
    function watch(owner, name, type) {
        var original = owner[name];
        if (typeof original !== 'function')
            return;
        var watched = new Proxy(original, {
            apply: function (target, self, args) {
                var result = apply(target, self, args);
                var delay = type === '%3' ? 0 : delayOf(args.length > 1 ? args[1] : undefined);
                if (delay >= 0)
                    tell(type, delay);
                return result;
            }
        });
        Object.defineProperty(owner, name, { value: watched, writable: true, configurable: true, enumerable: true });
    }
    watch(window, 'setTimeout', '%1');
    watch(window, 'setInterval', '%2');
    watch(window, 'requestAnimationFrame', '%3');
})();
)JS").arg(QLatin1String(TimerEvent), QLatin1String(IntervalEvent), QLatin1String(FrameEvent));
}

QString timerListenerScript()
{
    // Each timer remembers the rounds of timer callbacks that led to it: the
    // callback running when it was set (a timer of ours with the same delay
    // has not yet run after the page's, or an interval's tick has just come),
    // and the rounds before that one. An interval is followed tick by tick
    // until its ticks fall due past the settle's horizon, but only its first
    // tick is waited for.
    return QStringLiteral(R"JS(
var tessavoSettle = { timers: new Map(), next: 0, frames: 0, imageChanged: -1, watchedSince: -1, horizonMs: -1, watcher: null };
(function () {
    var state = tessavoSettle;
    function running(now) {
        var round = null;
        state.timers.forEach(function (t) {
            if (t.due <= now + 1 && (!round || t.due > round.at))
                round = { at: t.due, before: t.before };
        });
        return round;
    }
    function follow(id, timer, delay) {
        setTimeout(function () {
            var entry = performance.getEntriesByType('navigation')[0];
            var loaded = entry && entry.loadEventStart > 0 ? entry.loadEventStart : -1;
            if (!timer.repeat || (state.horizonMs >= 0 && loaded >= 0 && timer.due + timer.repeat > loaded + state.horizonMs)) {
                state.timers.delete(id);
                return;
            }
            timer.before = { at: timer.due, before: timer.before };
            timer.due += timer.repeat;
            timer.waited = false;
            follow(id, timer, timer.repeat);
        }, delay);
    }
    function set(e, repeat) {
        var now = performance.now();
        var id = ++state.next;
        var timer = { due: now + e.detail, before: running(now), waited: true, repeat: repeat ? Math.max(e.detail, 1) : 0 };
        state.timers.set(id, timer);
        follow(id, timer, e.detail);
    }
    document.addEventListener('%1', function (e) { set(e, false); }, true);
    document.addEventListener('%3', function (e) { set(e, true); }, true);
    document.addEventListener('%2', function () {
        ++state.frames;
        requestAnimationFrame(function () { --state.frames; });
    }, true);
})();
)JS").arg(QLatin1String(TimerEvent), QLatin1String(FrameEvent), QLatin1String(IntervalEvent));
}

QString settleStepScript(int horizonMs, int quietMs, int idleRounds, int sinceNetworkMs, bool networkQuiet,
                         const QString &scan)
{
    return QStringLiteral(R"JS(
(function (horizonMs, quietMs, idleRounds, sinceNetworkMs, networkQuiet) {
    if (typeof tessavoSettle === 'undefined')
        return { timers: 0, frames: 0, sinceImage: -1 };
    var state = tessavoSettle;
    state.horizonMs = horizonMs;
    if (!state.watcher) {
        var touches = function (nodes) {
            for (var i = 0; i < nodes.length; ++i) {
                var n = nodes[i];
                if (n instanceof HTMLImageElement || (n.nodeType === 1 && n.getElementsByTagName('img').length > 0))
                    return true;
            }
            return false;
        };
        state.watcher = new MutationObserver(function (records) {
            for (var i = 0; i < records.length; ++i) {
                var r = records[i];
                if (r.type === 'attributes' ? r.target instanceof HTMLImageElement
                                            : touches(r.addedNodes) || touches(r.removedNodes)) {
                    state.imageChanged = performance.now();
                    return;
                }
            }
        });
        state.watcher.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
        state.watchedSince = performance.now();
    }
    var now = performance.now();
    var entry = performance.getEntriesByType('navigation')[0];
    var loaded = entry && entry.loadEventStart > 0 ? entry.loadEventStart : now;
    var horizon = loaded + horizonMs;
    // A round of timer callbacks since the page last changed an image
    // element or its requests, and since the watch began, changed nothing a
    // picture can come from; a timer that idleRounds such rounds in a row led
    // to is not waited for.
    var changed = Math.max(state.imageChanged, state.watchedSince, sinceNetworkMs < 0 ? -1 : now - sinceNetworkMs);
    var idle = function (round) {
        var n = 0;
        for (; round && round.at > changed && n < idleRounds; round = round.before)
            ++n;
        return n;
    };
    var timers = 0;
    state.timers.forEach(function (t) {
        if (t.waited && t.due <= horizon && idle(t.before) < idleRounds)
            ++timers;
    });
    var step = {
        timers: timers,
        frames: now <= horizon ? state.frames : 0,
        sinceImage: state.imageChanged < 0 ? -1 : Math.round(now - state.imageChanged)
    };
    if (networkQuiet && step.timers === 0 && step.frames === 0 && (step.sinceImage < 0 || step.sinceImage >= quietMs))
        step.scan = %6;
    return step;
})(%1, %2, %3, %4, %5)
)JS").arg(horizonMs).arg(quietMs).arg(idleRounds).arg(sinceNetworkMs)
            .arg(networkQuiet ? QLatin1String("true") : QLatin1String("false"), scan);
}
