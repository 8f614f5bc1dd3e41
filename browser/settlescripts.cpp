#include "settlescripts.h"

namespace {

// The events that carry a timer's delay, or a frame asked for, from the
// page's world to ours. Only a number crosses.
constexpr char TimerEvent[] = "tessavo-timer";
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
                var delay = type === '%2' ? 0 : delayOf(args.length > 1 ? args[1] : undefined);
                if (delay >= 0)
                    tell(type, delay);
                return result;
            }
        });
        Object.defineProperty(owner, name, { value: watched, writable: true, configurable: true, enumerable: true });
    }
    watch(window, 'setTimeout', '%1');
    watch(window, 'setInterval', '%1');
    watch(window, 'requestAnimationFrame', '%2');
})();
)JS").arg(QLatin1String(TimerEvent), QLatin1String(FrameEvent));
}

QString timerListenerScript()
{
    return QStringLiteral(R"JS(
var tessavoSettle = { timers: new Map(), next: 0, frames: 0, imageChanged: -1, watcher: null };
document.addEventListener('%1', function (e) {
    var id = ++tessavoSettle.next;
    tessavoSettle.timers.set(id, performance.now() + e.detail);
    setTimeout(function () { tessavoSettle.timers.delete(id); }, e.detail);
}, true);
document.addEventListener('%2', function () {
    ++tessavoSettle.frames;
    requestAnimationFrame(function () { --tessavoSettle.frames; });
}, true);
)JS").arg(QLatin1String(TimerEvent), QLatin1String(FrameEvent));
}

QString settleStepScript(int horizonMs, int quietMs, bool networkQuiet, const QString &scan)
{
    return QStringLiteral(R"JS(
(function (horizonMs, quietMs, networkQuiet) {
    if (typeof tessavoSettle === 'undefined')
        return { timers: 0, frames: 0, sinceImage: -1 };
    var state = tessavoSettle;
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
    }
    var now = performance.now();
    var entry = performance.getEntriesByType('navigation')[0];
    var loaded = entry && entry.loadEventStart > 0 ? entry.loadEventStart : now;
    var horizon = loaded + horizonMs;
    var timers = 0;
    state.timers.forEach(function (due) { if (due <= horizon) ++timers; });
    var step = {
        timers: timers,
        frames: now <= horizon ? state.frames : 0,
        sinceImage: state.imageChanged < 0 ? -1 : Math.round(now - state.imageChanged)
    };
    if (networkQuiet && step.timers === 0 && step.frames === 0 && (step.sinceImage < 0 || step.sinceImage >= quietMs))
        step.scan = %4;
    return step;
})(%1, %2, %3)
)JS").arg(horizonMs).arg(quietMs).arg(networkQuiet ? QLatin1String("true") : QLatin1String("false"), scan);
}
