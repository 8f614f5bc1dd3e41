/*
 * Builds HTML pages that put off loading their pictures until a script, or the browser's own lazy
 * loading, sees them come into view, together with the picture paths each page should end up
 * asking for. Tall spacers keep the pictures out of view until something scrolls or resizes the
 * page. withScript() joins a body to the shared reveal functions and a page's own script, and most
 * entries of deferringPages() differ only in what sets those functions off. restlessPages() holds
 * the opposite kind, pages that go on changing and never come to an end.
 */
#include "deferredpages.h"

using namespace Qt::StringLiterals;

// Meant to be taller than the view, so that a picture after it starts out of sight.
const QByteArray Spacer = R"(<div style="height:3000px"></div>)";
// Carried in the address itself, so the placeholder causes no request that a test would have to
// tell from a real picture's.
const QByteArray Pixel = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// Calls reveal(), which it does not define: it works only in a page made by withScript(). Each
// picture is no longer observed once it has been seen, so it is revealed once.
const QByteArray ObserveImages = R"(
var seen = new IntersectionObserver(function (entries) {
    entries.forEach(function (e) { if (e.isIntersecting) { seen.unobserve(e.target); reveal(e.target); } });
});
document.querySelectorAll('img[data-src]').forEach(function (img) { seen.observe(img); });
)";

namespace {

// Removing data-src takes the picture out of the selector, so that later calls pass over it.
// inView() looks at the top edge only: a picture that has been scrolled past has a negative top
// and still counts as in view.
const QByteArray CopyWhenSeen = R"(
function reveal(img) { img.src = img.getAttribute('data-src'); img.removeAttribute('data-src'); }
function inView(img) { return img.getBoundingClientRect().top < window.innerHeight; }
function revealInView() { document.querySelectorAll('img[data-src]').forEach(function (img) { if (inView(img)) reveal(img); }); }
)";

} // namespace

// The first picture loads at once; the other three wait in data-src, each with a different kind of
// placeholder in src. /blank.gif is a real request, but it is not among the pictures the pages are
// expected to reveal.
QByteArray deferredImages()
{
    return "<img src=\"/top.jpg\">" + Spacer
            + "<img src=\"" + Pixel + "\" data-src=\"/r1.jpg\" width=\"300\" height=\"200\">" + Spacer
            + "<p><img src=\"/blank.gif\" data-src=\"/r2.jpg\"></p>" + Spacer
            + "<img src=\"\" data-src=\"/r3.jpg\">" + Spacer;
}

QByteArray withScript(const QByteArray &body, const QByteArray &script)
{
    // The script stands after the body, so the pictures it looks up are already in the document
    // when it runs.
    return "<!doctype html><html><body>" + body + "<script>" + CopyWhenSeen + script + "</script></body></html>";
}

QList<DeferringPage> deferringPages()
{
    // What each page built on deferredImages() should have asked for in the end: the picture at
    // the top, then the three put off.
    const QStringList revealed = {u"/top.jpg"_s, u"/r1.jpg"_s, u"/r2.jpg"_s, u"/r3.jpg"_s};
    return {
        {"intersection observer", withScript(deferredImages(), ObserveImages), revealed},
        {"scroll and resize listener", withScript(deferredImages(), R"(
window.addEventListener('scroll', revealInView);
window.addEventListener('resize', revealInView);
revealInView();)"), revealed},
        // Many loaders look only on scroll, and only once scrolling has stopped.
        {"scroll handler, 150 ms after the last scroll", withScript(deferredImages(), R"(
var pending = 0;
window.onscroll = function () { clearTimeout(pending); pending = setTimeout(revealInView, 150); };
revealInView();)"), revealed},
        {"scroll handler in the body's markup",
         "<!doctype html><html><body onscroll=\"revealInView()\">" + deferredImages() + "<script>" + CopyWhenSeen
                 + "revealInView();</script></body></html>",
         revealed},
        // Only pictures wholly in view, and only when the page scrolls.
        {"scroll listener wanting top and bottom in view",
         withScript("<img src=\"" + Pixel + "\" data-src=\"/v1.jpg\" width=\"300\" height=\"200\">" + Spacer
                            + "<img src=\"" + Pixel + "\" data-src=\"/v2.jpg\" width=\"300\" height=\"200\">" + Spacer,
                    R"(
function revealWhole() {
    document.querySelectorAll('img[data-src]').forEach(function (img) {
        var r = img.getBoundingClientRect();
        if (r.top >= 0 && r.bottom <= window.innerHeight) reveal(img);
    });
}
window.addEventListener('scroll', revealWhole);
revealWhole();)"),
         {u"/v1.jpg"_s, u"/v2.jpg"_s}},
        {"animation-frame loop", withScript(deferredImages(), R"(
(function frame() { revealInView(); requestAnimationFrame(frame); })();)"), revealed},
        {"picture with a source",
         withScript(QByteArray(R"(<img src="/top.jpg">)") + Spacer + R"(
<picture><source data-srcset="/p1.jpg" type="image/jpeg"><img src=")" + Pixel + R"(" data-src="/p1.jpg"></picture>)"
                            + Spacer,
                    R"(
var seen = new IntersectionObserver(function (entries) {
    entries.forEach(function (e) {
        if (!e.isIntersecting) return;
        seen.unobserve(e.target);
        var source = e.target.parentNode.querySelector('source');
        source.srcset = source.getAttribute('data-srcset');
        reveal(e.target);
    });
});
document.querySelectorAll('picture img').forEach(function (img) { seen.observe(img); });)"),
         {u"/top.jpg"_s, u"/p1.jpg"_s}},
        {"image created when its holder is seen",
         withScript(QByteArray(R"(<img src="/top.jpg">)") + Spacer
                            + R"(<div class="holder" data-src="/c1.jpg" style="height:200px"></div>)" + Spacer
                            + R"(<div class="holder" data-src="/c2.jpg" style="height:200px"></div>)" + Spacer,
                    R"(
var seen = new IntersectionObserver(function (entries) {
    entries.forEach(function (e) {
        if (!e.isIntersecting) return;
        seen.unobserve(e.target);
        var img = document.createElement('img');
        img.src = e.target.getAttribute('data-src');
        e.target.appendChild(img);
    });
});
document.querySelectorAll('.holder').forEach(function (h) { seen.observe(h); });)"),
         {u"/top.jpg"_s, u"/c1.jpg"_s, u"/c2.jpg"_s}},
        {"native lazy loading",
         QByteArray(R"(<!doctype html><img src="/top.jpg">)") + Spacer + R"(<img loading="lazy" src="/n1.jpg">)"
                 + Spacer + R"(<img loading="lazy" src="/n2.jpg">)",
         {u"/top.jpg"_s, u"/n1.jpg"_s, u"/n2.jpg"_s}},
        // What the page changes in its own world does not reach the reveal's.
        {"observer, page hides its size and scrolling", withScript(deferredImages(), ObserveImages + R"(
window.scrollTo = window.scroll = function () {};
Object.defineProperty(window, 'innerHeight', { get: function () { return 0; } });
Object.defineProperty(Element.prototype, 'scrollHeight', { get: function () { return 0; } });)"), revealed},
    };
}

QByteArray slideshowPage()
{
    // The slide changes every 40 ms, going through /s1, /s2 and /s0 again and again, since ++k % 3
    // gives 1, 2, 0. The picture below the spacer still has to be revealed while that goes on.
    return withScript(QByteArray(R"(<img id="slide" src="/s0.jpg">)") + Spacer + "<img src=\"" + Pixel
                              + "\" data-src=\"/s9.jpg\">",
                      ObserveImages + R"(
var k = 0;
setInterval(function () { document.getElementById('slide').src = '/s' + (++k % 3) + '.jpg'; }, 40);)");
}

QList<RestlessPage> restlessPages()
{
    // In the feed, each sight of the end adds two pictures, /f1 and /f2, then /f3 and /f4, each
    // after a gap of 3000 pixels. The gaps push the end marker out of view again, so that the next
    // scroll down to it sets off another round. The pattern beside each page matches the picture
    // paths it can ask for.
    return {
        // Each time its end is seen it adds two more pictures, for ever.
        {"endless feed",
         withScript(QByteArray(R"(<div id="feed"><img src="/f0.jpg"></div><div id="end" style="height:10px"></div>)"), R"(
var feed = document.getElementById('feed'), n = 1;
new IntersectionObserver(function (entries) {
    if (!entries[entries.length - 1].isIntersecting) return;
    for (var k = 0; k < 2; ++k) {
        var gap = document.createElement('div');
        gap.style.height = '3000px';
        feed.appendChild(gap);
        var img = document.createElement('img');
        img.src = '/f' + n++ + '.jpg';
        feed.appendChild(img);
    }
}).observe(document.getElementById('end'));)"),
         uR"(/f\d+\.jpg)"_s, 3},
        {"slideshow that never settles", slideshowPage(), uR"(/s\d\.jpg)"_s, 2},
    };
}
