#include "pagesettle.h"

#include "pagetarget.h"
#include "settlescripts.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QVariantMap>

#include <algorithm>
#include <iterator>

namespace {

// Off unless asked for (QT_LOGGING_RULES="tessavo.settle.debug=true"): how
// long each settle took and what held it, for the bench to add up.
Q_LOGGING_CATEGORY(lcSettle, "tessavo.settle", QtWarningMsg)

constexpr int PollMs = 25;

// The requests whose answers can still add pictures: documents of frames,
// scripts and modules, data asked for by fetch and XHR.
const char *const WorkTypes[] = { "Document", "Script", "XHR", "Fetch" };

bool isWork(const QString &type)
{
    return std::any_of(std::begin(WorkTypes), std::end(WorkTypes),
                       [&type](const char *name) { return type == QLatin1String(name); });
}

} // namespace

PageSettle::PageSettle(PageTarget *page, QObject *parent)
    : QObject(parent)
    , m_page(page)
{
    m_next.setSingleShot(true);
    m_next.setInterval(PollMs);
    connect(&m_next, &QTimer::timeout, this, &PageSettle::step);
}

void PageSettle::pageEvent(const QString &method, const QJsonObject &params)
{
    if (method == QLatin1String("Network.requestWillBeSent")) {
        const QString type = params.value(QLatin1String("type")).toString();
        // The main frame's own document is a load of its own, not the page's work.
        const bool mainDocument = type == QLatin1String("Document") && m_page
                                  && params.value(QLatin1String("frameId")).toString() == m_page->targetId();
        if (isWork(type) && !mainDocument)
            m_inFlight.insert(params.value(QLatin1String("requestId")).toString(), type);
    } else if (method == QLatin1String("Network.loadingFinished") || method == QLatin1String("Network.loadingFailed")) {
        const auto it = m_inFlight.constFind(params.value(QLatin1String("requestId")).toString());
        if (it == m_inFlight.cend())
            return;
        // What a script or frame brings has run by the load event; an
        // answer to fetch or XHR is acted on whenever it comes.
        if (m_loaded || it.value() == QLatin1String("XHR") || it.value() == QLatin1String("Fetch"))
            m_sinceEnd.start();
        m_inFlight.erase(it);
    } else if (method == QLatin1String("Page.lifecycleEvent")) {
        if (m_page && params.value(QLatin1String("frameId")).toString() == m_page->targetId()
            && params.value(QLatin1String("name")).toString() == QLatin1String("load"))
            m_loaded = true;
    } else if (method == QLatin1String("Page.frameNavigated")) {
        // A new document in the main frame: the old one's requests are gone with it.
        if (!params.value(QLatin1String("frame")).toObject().contains(QLatin1String("parentId"))) {
            m_inFlight.clear();
            m_loaded = false;
            m_sinceEnd.invalidate();
        }
    }
}

void PageSettle::start(const QString &scan, int boundMs)
{
    stop();
    // A look still asked for by a settle before belongs to that one.
    ++m_generation;
    m_pending = false;
    m_scan = scan;
    m_boundMs = boundMs;
    m_running = true;
    m_waitedOn.clear();
    m_sinceStart.start();
    m_loaded = true;
    qCDebug(lcSettle, "settle start %p %lld", static_cast<void *>(this), QDeadlineTimer::current().deadlineNSecs());
    step();
}

void PageSettle::stop()
{
    m_running = false;
    m_next.stop();
}

void PageSettle::reset()
{
    stop();
    m_inFlight.clear();
    m_loaded = false;
    m_sinceEnd.invalidate();
}

void PageSettle::step()
{
    if (!m_running || m_pending)
        return;
    if (!m_page) {
        QTimer::singleShot(0, this, [this] { finish("no page"); });
        return;
    }
    m_pending = true;
    // A page quiet at this look is scanned by it: a plain page pays no
    // round trip more than its scan.
    m_askedQuiet = networkQuiet();
    const int sinceNetwork = !m_inFlight.isEmpty() ? 0 : m_sinceEnd.isValid() ? int(m_sinceEnd.elapsed()) : -1;
    m_page->evaluate(settleStepScript(HorizonMs, QuietMs, IdleRounds, sinceNetwork, m_askedQuiet, m_scan), this,
                     [this, generation = m_generation](const QVariant &result) {
        if (generation == m_generation)
            stepArrived(result);
    });
}

void PageSettle::stepArrived(const QVariant &result)
{
    m_pending = false;
    if (!m_running)
        return;
    const QVariantMap step = result.toMap();
    if (step.isEmpty()) {   // no document, or the script could not run: nothing to wait for
        finish("no document");
        return;
    }
    const int sinceImage = step.value(QStringLiteral("sinceImage")).toInt();
    bool busy = false;
    const auto hold = [this, &busy](bool held, const char *what) {
        if (held) {
            busy = true;
            waitOn(QLatin1String(what));
        }
    };
    hold(!m_inFlight.isEmpty(), "requests");
    hold(step.value(QStringLiteral("timers")).toInt() > 0, "timers");
    hold(step.value(QStringLiteral("frames")).toInt() > 0, "frames");
    hold(sinceImage >= 0 && sinceImage < QuietMs, "images");
    hold(m_sinceEnd.isValid() && m_sinceEnd.elapsed() < QuietMs, "answers");
    if (!busy) {
        // Its scan holds only if no request came or ended since it was asked.
        const QVariant scan = step.value(QStringLiteral("scan"));
        finish("quiet", m_askedQuiet ? scan : QVariant());
        return;
    }
    if (m_sinceStart.elapsed() >= m_boundMs) {
        finish("bound");
        return;
    }
    m_next.start();
}

void PageSettle::waitOn(const QString &what)
{
    if (!m_waitedOn.contains(what))
        m_waitedOn.append(what);
}

bool PageSettle::networkQuiet() const
{
    return m_inFlight.isEmpty() && !(m_sinceEnd.isValid() && m_sinceEnd.elapsed() < QuietMs);
}

void PageSettle::finish(const char *why, const QVariant &scan)
{
    if (!m_running)
        return;
    stop();
    qCDebug(lcSettle, "settle end %p %lld %s after %lld ms, waited on: %s; %s", static_cast<void *>(this),
            QDeadlineTimer::current().deadlineNSecs(), why, m_sinceStart.elapsed(),
            qPrintable(m_waitedOn.join(u',')), m_page ? qPrintable(m_page->documentUrl().toString()) : "");
    Q_EMIT settled(scan);
}
