#include "pagereveal.h"

#include "pagetarget.h"
#include "revealscripts.h"

#include <QVariantMap>

#include <cstdlib>
#include <utility>

namespace {

constexpr int PollMs = 25;
// innerHeight and the events of a resize or scroll can follow a few hundred
// milliseconds late, more on a busy machine; past this the page is taken as
// it shows.
constexpr int EventWaitMs = 2000;
// Pages that grow with every look (endless feeds, 100vh layouts) stop here
// at the latest, besides the time cap.
constexpr int MaxGrows = 4;
constexpr int MaxScrolls = 60;

} // namespace

PageReveal::PageReveal(PageTarget *page, QObject *parent)
    : QObject(parent)
    , m_page(page)
{
    m_cap.setSingleShot(true);
    m_cap.setInterval(CapMs);
    connect(&m_cap, &QTimer::timeout, this, &PageReveal::finish);
    m_next.setSingleShot(true);
    m_next.setInterval(PollMs);
    connect(&m_next, &QTimer::timeout, this, [this] { poll(); });
}

PageReveal::~PageReveal()
{
    stop();
}

void PageReveal::start()
{
    if (!m_page) {
        QTimer::singleShot(0, this, &PageReveal::finish);
        return;
    }
    m_cap.start();
    m_sinceAction.start();
    poll();
}

void PageReveal::stop()
{
    m_done = true;
    m_cap.stop();
    m_next.stop();
    // Once only: by the time this object is deleted, the page may be
    // in the reveal that replaced it.
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_page && m_grows > 0)
        m_page->setViewportHeight(PageTarget::ViewportHeight);
}

void PageReveal::poll(int scrollY)
{
    if (m_done || m_pending || !m_page)
        return;
    m_pending = true;
    m_scrollAsked = scrollY >= 0;
    m_page->evaluate(revealStepScript(scrollY, QuietMs), this, [this](const QVariant &result) { stepArrived(result); });
}

void PageReveal::stepArrived(const QVariant &result)
{
    m_pending = false;
    if (m_done)
        return;
    const QVariantMap step = result.toMap();
    if (step.isEmpty()) {   // no document, or the script could not run
        finish();
        return;
    }
    const int width = step.value(QStringLiteral("width")).toInt();
    const int height = step.value(QStringLiteral("height")).toInt();
    const int scrollHeight = step.value(QStringLiteral("scrollHeight")).toInt();
    const int scrollY = step.value(QStringLiteral("scrollY")).toInt();
    const int quietMs = step.value(QStringLiteral("quietMs")).toInt();
    m_resizes = step.value(QStringLiteral("resizes")).toInt();
    const int scrolls = step.value(QStringLiteral("scrolls")).toInt();
    if (std::exchange(m_scrollAsked, false) && scrollY != m_scrollY)
        m_scrollsBefore = scrolls;   // the scroll's event is still to come
    m_scrollY = scrollY;
    const bool late = m_sinceAction.elapsed() < EventWaitMs;

    // Until the view's size has reached the page, and the page has had the
    // events of the last resize and scroll (they come with a frame, which a
    // busy page draws late), nothing it says about what is in view holds,
    // nor has a loader that looks only on such an event looked.
    if (late
        && (std::abs(width - PageTarget::ViewportWidth) > 2
            || (m_expectedHeight > 0 && std::abs(height - m_expectedHeight) > 2)
            || m_resizes <= m_resizesBefore || scrolls <= m_scrollsBefore)) {
        m_next.start();
        return;
    }

    // Grow until the document fits but for a few pixels, which are then
    // scrolled: loaders that look only when the page scrolls see it all,
    // even those that want a picture's top and bottom both in view. A
    // document that grows along with the viewport (sized to it) is
    // scrolled through instead.
    const int overflow = scrollHeight - height;
    const int wanted = std::min(scrollHeight - 1, MaxViewportHeight);
    if (wanted > height + 2 && m_grows < MaxGrows && overflow != m_lastOverflow) {
        ++m_grows;
        m_lastOverflow = overflow;
        growTo(wanted);
        m_next.start();
        return;
    }

    if (scrollY + height < scrollHeight && m_scrolls < MaxScrolls) {
        ++m_scrolls;
        m_sinceAction.restart();
        poll(scrollY + height);
        return;
    }

    if (m_sinceAction.elapsed() >= QuietMs && quietMs >= QuietMs) {
        finish();
        return;
    }
    m_next.start();
}

void PageReveal::growTo(int cssHeight)
{
    m_expectedHeight = cssHeight;
    m_resizesBefore = m_resizes;
    m_page->setViewportHeight(cssHeight);
    m_sinceAction.restart();
}

void PageReveal::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_cap.stop();
    m_next.stop();
    Q_EMIT settled();
}
