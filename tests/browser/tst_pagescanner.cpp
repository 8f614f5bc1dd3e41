// A hidden page's states: every report of the browser in every state, and
// the orders in which the browser has been seen to report, against a
// stand-in for the browser's page that records what the scanner asks of it.

#include "pagescanner.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

// Test data columns keep their values as meta-types, and the transition table has columns of this
// type. The macro specialises a Qt template, so it stands at global scope.
Q_DECLARE_METATYPE(PageScanner::State)

namespace {

using State = PageScanner::State;
using Navigation = ScanPage::Navigation;

// The two differ in their path, so going from one to the other takes a new document;
// staysInDocument(PageB) has to be false while PageA is held.
const QUrl PageA(u"http://pages.test/a"_s);
const QUrl PageB(u"http://pages.test/b"_s);

// The snapshot script's answer for a document at url.
QString snapshot(const QUrl &url, int status = 200)
{
    return uR"({"url":"%1","status":%2,"images":["http://pages.test/a.jpg"]})"_s.arg(url.toString()).arg(status);
}

// It reports nothing of its own accord: a test plays the browser by calling the scanner's
// events(), and so decides what is reported and in which order. The scanner is handed the object
// through a unique_ptr, and tests keep a plain pointer to it.
class FakePage : public ScanPage
{
public:
    // Tests compare this list whole, so a missing, an extra or a misplaced request fails them.
    // reach() empties it once the wanted state is reached.
    QStringList asked;             // what the scanner asked, in order
    QList<int> settleBounds;       // of each settle asked for
    // A report has to carry the ticket of the request it answers. Requests without a ticket, such
    // as stop or end settle, leave this one as it is, so the last answerable request can still be
    // answered after them.
    quint64 ticket = 0;            // of the last load, settle, snapshot or reveal asked for
    // Empty until commit(), and again after replace().
    QString loader;                // of the document held
    QUrl document;

    // The document held stays the earlier one until commit(), so a test can let a load hang while
    // the page still shows what it had.
    void load(quint64 t, const QUrl &url) override
    {
        ticket = t;
        asked.append(u"load "_s + url.toString());
    }
    void stopLoading() override { asked.append(u"stop"_s); }
    void interrupt() override { asked.append(u"interrupt"_s); }
    QString documentLoader() const override { return loader; }
    QUrl documentUrl() const override { return document; }
    // With mayDefer the answer may be true in place of a snapshot, which takes the scanner to
    // Revealing. The two kinds are recorded under different words so that tests can tell which one
    // was asked.
    void askSnapshot(quint64 t, bool mayDefer) override
    {
        ticket = t;
        asked.append(mayDefer ? u"snapshot or reveal"_s : u"snapshot"_s);
    }
    void startReveal(quint64 t) override
    {
        ticket = t;
        asked.append(u"reveal"_s);
    }
    void endReveal() override { asked.append(u"end reveal"_s); }
    void startSettle(quint64 t, int boundMs) override
    {
        ticket = t;
        settleBounds.append(boundMs);
        asked.append(u"settle"_s);
    }
    void endSettle() override { asked.append(u"end settle"_s); }
    // The same object goes on serving as the fresh page, so pointers to it stay good; it merely
    // forgets its document, as if nothing had been loaded. The ticket and the record are kept.
    void replace() override
    {
        asked.append(u"replace"_s);
        loader.clear();
        document.clear();
    }
    void close() override { asked.append(u"close"_s); }

    // The browser commits the document of loader.
    void commit(const QString &newLoader, const QUrl &url)
    {
        // This changes just what documentLoader() and documentUrl() answer and tells the scanner
        // nothing. A test commits before it reports that load's end, so that the scanner finds the
        // new document in place.
        loader = newLoader;
        document = url;
    }
};

// A scanner with limits of its own, over a fresh stand-in page.
struct TimedScanner
{
    // Both limits are in milliseconds: the first for the page's turn, the second for the answer
    // still awaited after it. A test that wants only the first to run out gives a long second one,
    // as in (100, 60000).
    TimedScanner(int turnLimitMs, int answerGraceMs)
        : scanner(turnLimitMs, answerGraceMs)
    {
        auto page = std::make_unique<FakePage>();
        // Taken before the move, which leaves the unique_ptr empty.
        fake = page.get();
        scanner.setPage(std::move(page));
    }

    PageScanner scanner;
    FakePage *fake = nullptr;
    // Declared after the scanner because it connects to it: members are built in this order and
    // destroyed in reverse, so the spy goes first.
    QSignalSpy scanned{ &scanner, &PageScanner::scanned };
};

// The order is that of the columns in the transition table and of its event names; the table's
// loop turns a column index into an Event by a cast. A new event needs its place in all of them.
enum class Event {
    DocumentComes, NoneComes, NothingToShow, LoadStarted, LoadEnded, OlderLoadEnded, ProcessEnded, Answer,
    RevealSettled, PageSettled, Load, Stop, ClockRunsOut
};

} // namespace

// Needs the complete enum and global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(Event)

class TestPageScanner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and again before each row of its data, so no row sees the
    // state left by another.
    void init();
    void cleanup();

    void everyEventInEveryState_data();
    void everyEventInEveryState();
    void reportsOfAnOlderLoadAreIgnored();
    void addressWithinTheDocumentIsScannedAtOnce();
    void pageThatMovesOnIsScannedWhereItEnds();
    void loadThatBringsNothingToShowHasNoImages_data();
    void loadThatBringsNothingToShowHasNoImages();
    void serverStatusIsTheLoadsFailure();
    void everyAnswerCompletesTheTurn_data();
    void everyAnswerCompletesTheTurn();
    void revealedPageIsScannedBeforeItIsHidden();
    void pageThatMovesOnSettlesWithinTheTurnsBound();
    void loadStillGoingAtTheCapIsStoppedAndScannedAsItStands();
    void turnThatBroughtNoDocumentHasNoImagesAtTheCap();
    void pageThatMovesOnForEverIsScannedAsItStandsAtTheLimit();
    void pageThatNeverAnswersIsReplaced();
    void pageWhoseProcessEndsFailsToLoad();

private:
    void reach(State state);
    void apply(Event event);
    // The browser loads the document asked for, as loader, to its end.
    void loadTo(const QString &loader, const QUrl &url);
    // The turn's clock, or the grace after it, runs out now.
    void runOutOfTime();

    // Belongs to the scanner once init() has handed it over; nothing here deletes it.
    FakePage *m_page = nullptr;
    PageScanner *m_scanner = nullptr;
    QSignalSpy *m_scanned = nullptr;
};

void TestPageScanner::init()
{
    // A minute for both limits, far longer than a test takes, so the clock runs out only where a
    // test forces it to. Tests about real time build a TimedScanner instead.
    m_scanner = new PageScanner(60000, 60000);
    auto page = std::make_unique<FakePage>();
    m_page = page.get();
    m_scanner->setPage(std::move(page));
    m_scanned = new QSignalSpy(m_scanner, &PageScanner::scanned);
}

void TestPageScanner::cleanup()
{
    // The spy goes before the object it watches.
    delete m_scanned;
    delete m_scanner;
}

void TestPageScanner::loadTo(const QString &loader, const QUrl &url)
{
    // The order is the browser's: the answer to the load names the loader, the document is
    // committed, then that loader's end is reported. The ticket has to be that of the load just
    // asked for, so nothing else may be asked in between.
    m_scanner->events()->navigated(m_page->ticket, { loader, false, QString() });
    m_page->commit(loader, url);
    m_scanner->events()->loadEnded(loader);
}

// From a new page, by the events that lead there.
void TestPageScanner::reach(State state)
{
    ScanPage::Events *browser = m_scanner->events();
    // Each case first reaches the state before its own, then adds the one event that leads on.
    // ScanningRevealed thus passes through Navigating, Loading, Settling, Scanning, Revealing and
    // SettlingRevealed, and each step is checked on the way. It expects a scanner that is still
    // idle.
    switch (state) {
    case State::Idle:
        break;
    case State::Navigating:
        m_scanner->load(PageA);
        break;
    case State::Loading:
        reach(State::Navigating);
        // L1 is the loader of the document in every state from Loading on; apply() relies on that
        // name when it reports the load's end.
        browser->navigated(m_page->ticket, { u"L1"_s, false, QString() });
        m_page->commit(u"L1"_s, PageA);
        break;
    case State::Settling:
        reach(State::Loading);
        browser->loadEnded(u"L1"_s);
        break;
    case State::Scanning:
        reach(State::Settling);
        browser->settled(m_page->ticket);
        break;
    case State::Revealing:
        reach(State::Scanning);
        // The answer true, in place of a snapshot, asks for a reveal first. A snapshot here would
        // end the turn and leave the scanner idle.
        browser->snapshotAnswered(m_page->ticket, true);
        break;
    case State::SettlingRevealed:
        reach(State::Revealing);
        browser->revealSettled(m_page->ticket);
        break;
    case State::ScanningRevealed:
        reach(State::SettlingRevealed);
        browser->settled(m_page->ticket);
        break;
    case State::Overtime:
        // Scanning is one of several ways in; the clock column of the transition table covers the
        // others. Afterwards the page's ticket is that of the snapshot asked for past the limit.
        reach(State::Scanning);
        runOutOfTime();
        break;
    }
    QCOMPARE(m_scanner->state(), state);
    // Cleared last, so that a test sees just what its own events bring about. The ticket stays,
    // because the next report needs it, and so do the settle bounds.
    m_page->asked.clear();
    m_scanned->clear();
}

void TestPageScanner::runOutOfTime()
{
    // Found by its object name among the scanner's children, so renaming the timer breaks the
    // tests that use this. The one timer serves both the turn and the grace after it: run out in
    // Scanning it leads to Overtime, run out in Overtime it has the page replaced.
    auto *clock = m_scanner->findChild<QTimer *>(u"turnClock"_s);
    QVERIFY(clock);
    // A zero interval makes the timer due at once, and processing events delivers it before this
    // function returns, without waiting for the real limit.
    clock->start(0);
    QCoreApplication::processEvents();
}

void TestPageScanner::apply(Event event)
{
    // Reports carry the latest ticket, so where one is ignored it is for the state and not for
    // being stale. An Answer in Settling, for instance, comes with the settle's own ticket and
    // must still change nothing. Stale tickets have tests of their own.
    ScanPage::Events *browser = m_scanner->events();
    switch (event) {
    case Event::DocumentComes:
        // L9 is a loader that reach() does not use, so a scanner that wrongly took this answer in
        // a later state would be waiting for a load it knows nothing of.
        browser->navigated(m_page->ticket, { u"L9"_s, false, QString() });
        break;
    case Event::NoneComes:
        // An empty loader says that the load brought no new document, as for an address within the
        // one shown. In Navigating this leads straight to Scanning, with no load end and no settle
        // to wait for.
        browser->navigated(m_page->ticket, { QString(), false, QString() });
        break;
    case Event::NothingToShow:
        // The second value says that there is nothing to show. In Navigating it ends the turn at
        // once, with one scanned signal and no snapshot asked for.
        browser->navigated(m_page->ticket, { u"L9"_s, true, QString() });
        break;
    case Event::LoadStarted:
        // A loader other than L1: the page moves on by itself, with no load() from the scanner.
        browser->loadStarted(u"L2"_s);
        break;
    case Event::LoadEnded:
        browser->loadEnded(u"L1"_s);
        break;
    case Event::OlderLoadEnded:
        // No step of reach() names L0, so this end belongs to none of its loads; in every row of
        // the table it leaves the state as it was.
        browser->loadEnded(u"L0"_s);
        break;
    case Event::ProcessEnded:
        browser->processEnded(u"its page process crashed"_s);
        break;
    case Event::Answer:
        browser->snapshotAnswered(m_page->ticket, snapshot(PageA));
        break;
    case Event::RevealSettled:
        browser->revealSettled(m_page->ticket);
        break;
    case Event::PageSettled:
        browser->settled(m_page->ticket);
        break;
    case Event::Load:
        m_scanner->load(PageB);
        break;
    case Event::Stop:
        m_scanner->stop();
        break;
    case Event::ClockRunsOut:
        runOutOfTime();
        break;
    }
}

void TestPageScanner::everyEventInEveryState_data()
{
    // The types must match those that QFETCH names, and each row must give its values in this
    // order.
    QTest::addColumn<State>("from");
    QTest::addColumn<Event>("event");
    QTest::addColumn<State>("to");
    QTest::addColumn<int>("scanned");
    QTest::addColumn<QStringList>("asked");    // of the page, by then

    const QStringList none;
    const QString loadB = u"load "_s + PageB.toString();
    const QString snap = u"snapshot or reveal"_s;
    const QString settle = u"settle"_s;
    const QString endSettle = u"end settle"_s;
    const QString endReveal = u"end reveal"_s;
    // What the clock brings when no settle or reveal is under way. Rows that have one write the
    // list out, since its end comes between the interrupt and the snapshot. The snapshot is the
    // plain kind, which may not defer to a reveal.
    const QStringList stopped = { u"stop"_s, u"interrupt"_s, u"snapshot"_s };
    // Must equal the number of Event values. If it grows and a row is left short, the language
    // fills the gap with zeros and empty lists, so each of a row's three arrays has to be extended
    // by hand.
    constexpr int Events = 13;
    const struct
    {
        // The arrays run side by side, one place for each event. For Settling, place 12 is the
        // clock: the state becomes Overtime, nothing is scanned yet, and the page is asked to
        // stop, interrupt, end settle and snapshot.
        State from;
        const char *name;
        // DocumentComes, NoneComes, NothingToShow, LoadStarted, LoadEnded, OlderLoadEnded,
        // ProcessEnded, Answer, RevealSettled, PageSettled, Load, Stop, ClockRunsOut
        State to[Events];
        int scanned[Events];
        QStringList asked[Events];
    } table[] = {
        { State::Idle, "Idle",
          { State::Idle, State::Idle, State::Idle, State::Idle, State::Idle, State::Idle,
            State::Idle, State::Idle, State::Idle, State::Idle, State::Navigating, State::Idle, State::Idle },
          { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
          { none, none, none, none, none, none, none, none, none, none, { loadB }, none, none } },
        // The answer to the load asked for decides; the page's own reports wait for it.
        { State::Navigating, "Navigating",
          { State::Loading, State::Scanning, State::Idle, State::Navigating, State::Navigating, State::Navigating,
            State::Idle, State::Navigating, State::Navigating, State::Navigating, State::Navigating, State::Idle,
            State::Idle },
          { 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1 },
          { none, { snap }, none, none, none, none, none, none, none, none, { loadB }, { u"stop"_s },
            { u"stop"_s, u"interrupt"_s } } },
        { State::Loading, "Loading",
          { State::Loading, State::Loading, State::Loading, State::Loading, State::Settling, State::Loading,
            State::Idle, State::Loading, State::Loading, State::Loading, State::Navigating, State::Idle,
            State::Overtime },
          { 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0 },
          { none, none, none, none, { settle }, none, none, none, none, none, { loadB }, { u"stop"_s }, stopped } },
        // The loaded page's own work goes on: only its end, or the page moving on, ends the wait.
        { State::Settling, "Settling",
          { State::Settling, State::Settling, State::Settling, State::Loading, State::Settling, State::Settling,
            State::Idle, State::Settling, State::Settling, State::Scanning, State::Navigating, State::Idle,
            State::Overtime },
          { 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0 },
          { none, none, none, { endSettle }, none, none, { endSettle }, none, none, { endSettle, snap },
            { endSettle, loadB }, { endSettle }, { u"stop"_s, u"interrupt"_s, endSettle, u"snapshot"_s } } },
        { State::Scanning, "Scanning",
          { State::Scanning, State::Scanning, State::Scanning, State::Loading, State::Scanning, State::Scanning,
            State::Idle, State::Idle, State::Scanning, State::Scanning, State::Navigating, State::Idle,
            State::Overtime },
          { 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0 },
          { none, none, none, none, none, none, none, none, none, none, { loadB }, none, stopped } },
        { State::Revealing, "Revealing",
          { State::Revealing, State::Revealing, State::Revealing, State::Loading, State::Revealing, State::Revealing,
            State::Idle, State::Revealing, State::SettlingRevealed, State::Revealing, State::Navigating, State::Idle,
            State::Overtime },
          { 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0 },
          { none, none, none, { endReveal }, none, none, { endReveal }, none, { settle }, none,
            { endReveal, loadB }, { endReveal }, { u"stop"_s, u"interrupt"_s, endReveal, u"snapshot"_s } } },
        // What the reveal started settles with the page still revealed.
        { State::SettlingRevealed, "SettlingRevealed",
          { State::SettlingRevealed, State::SettlingRevealed, State::SettlingRevealed, State::Loading,
            State::SettlingRevealed, State::SettlingRevealed, State::Idle, State::SettlingRevealed,
            State::SettlingRevealed, State::ScanningRevealed, State::Navigating, State::Idle, State::Overtime },
          { 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0 },
          { none, none, none, { endSettle, endReveal }, none, none, { endSettle, endReveal }, none, none,
            { endSettle, u"snapshot"_s }, { endSettle, endReveal, loadB }, { endSettle, endReveal },
            { u"stop"_s, u"interrupt"_s, endSettle, endReveal, u"snapshot"_s } } },
        { State::ScanningRevealed, "ScanningRevealed",
          { State::ScanningRevealed, State::ScanningRevealed, State::ScanningRevealed, State::Loading,
            State::ScanningRevealed, State::ScanningRevealed, State::Idle, State::Idle, State::ScanningRevealed,
            State::ScanningRevealed, State::Navigating, State::Idle, State::Overtime },
          { 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0 },
          { none, none, none, { endReveal }, none, none, { endReveal }, { endReveal }, none, none,
            { endReveal, loadB }, { endReveal }, { u"stop"_s, u"interrupt"_s, endReveal, u"snapshot"_s } } },
        // Past the turn's limit, the page is held where it is and scanned as it stands, or replaced.
        { State::Overtime, "Overtime",
          { State::Overtime, State::Overtime, State::Overtime, State::Overtime, State::Overtime, State::Overtime,
            State::Idle, State::Idle, State::Overtime, State::Overtime, State::Navigating, State::Idle, State::Idle },
          { 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1 },
          { none, none, none, { u"stop"_s }, none, none, none, none, none, none, { loadB }, none,
            { u"replace"_s } } },
    };
    // These name the rows, in the order of Event, so a failure reads like "Settling, page
    // settled".
    const char *events[Events] = { "a document comes", "none comes", "nothing to show", "the page moves on",
                                   "the load ends", "an older load ends", "the page process ends",
                                   "snapshot answered", "reveal settled", "page settled", "load()", "stop()",
                                   "clock runs out" };
    // Nine states by thirteen events give 117 rows. Event(e) holds because the enum counts from
    // zero without gaps.
    for (const auto &row : table) {
        for (int e = 0; e < Events; ++e)
            QTest::addRow("%s, %s", row.name, events[e])
                    << row.from << Event(e) << row.to[e] << row.scanned[e] << row.asked[e];
    }
}

void TestPageScanner::everyEventInEveryState()
{
    QFETCH(State, from);
    QFETCH(Event, event);
    QFETCH(State, to);
    QFETCH(int, scanned);
    QFETCH(QStringList, asked);

    // reach() has to come first: it clears the record and the signals, so the counts and lists
    // below belong to the one event applied.
    reach(from);
    apply(event);
    QCOMPARE(m_scanner->state(), to);
    // Either 0 or 1. A turn given up by stop() or by another load() gives no signal, while one
    // that ends by an answer, a failure or the clock gives exactly one.
    QCOMPARE(m_scanned->count(), scanned);
    QCOMPARE(m_page->asked, asked);
}

void TestPageScanner::reportsOfAnOlderLoadAreIgnored()
{
    // Two loads asked for in turn: the browser answers and reports the
    // first after the second was asked for, and in any order.
    m_scanner->load(PageA);
    // Kept now, because the second load overwrites the page's ticket.
    const quint64 first = m_page->ticket;
    m_scanner->load(PageB);
    const quint64 second = m_page->ticket;
    ScanPage::Events *browser = m_scanner->events();
    // Ignored for its ticket. Were it taken, the scanner would wait for LA and the end of LA below
    // would move it to Settling.
    browser->navigated(first, { u"LA"_s, false, QString() });
    browser->loadStarted(u"LA"_s);
    browser->navigated(second, { u"LB"_s, false, QString() });
    // The page really holds the first document for a while, so the end reported next is true of
    // the page and yet not the end being waited for.
    m_page->commit(u"LA"_s, PageA);
    browser->loadEnded(u"LA"_s);
    QCOMPARE(m_scanner->state(), State::Loading);
    m_page->commit(u"LB"_s, PageB);
    browser->loadEnded(u"LB"_s);
    QCOMPARE(m_scanner->state(), State::Settling);
    // A settle report is just what this state waits for, so only its ticket can rule it out.
    browser->settled(first);   // stale too
    QCOMPARE(m_scanner->state(), State::Settling);
    browser->settled(m_page->ticket);
    QCOMPARE(m_scanner->state(), State::Scanning);
    browser->snapshotAnswered(m_page->ticket, snapshot(PageB));
    QCOMPARE(m_scanned->count(), 1);
    QCOMPARE(m_scanner->document()->url, PageB);
    // Nothing more for the first: it was never the one owed.
    browser->loadEnded(u"LA"_s);
    // An answer after the turn is over must not bring a second signal.
    browser->snapshotAnswered(first, snapshot(PageA));
    QCOMPARE(m_scanned->count(), 1);
    QCOMPARE(m_scanner->state(), State::Idle);
}

void TestPageScanner::addressWithinTheDocumentIsScannedAtOnce()
{
    reach(State::Scanning);
    m_scanner->events()->snapshotAnswered(m_page->ticket, snapshot(PageA));
    QCOMPARE(m_scanned->count(), 1);
    const QUrl later(PageA.toString() + u"#later"_s);
    // Asked while the page holds PageA, which reach() committed. A javascript address counts as
    // staying too, as it need not bring a document.
    QVERIFY(m_scanner->staysInDocument(later));
    QVERIFY(m_scanner->staysInDocument(QUrl(u"javascript:void(0)"_s)));
    QVERIFY(!m_scanner->staysInDocument(PageB));
    m_scanner->load(later);
    // No new document: scanned as it now stands, where the page now is.
    m_scanner->events()->navigated(m_page->ticket, { QString(), false, QString() });
    QCOMPARE(m_scanner->state(), State::Scanning);
    m_scanner->events()->snapshotAnswered(m_page->ticket, snapshot(later));
    // Two, because reach() cleared the signals before the first answer and not since.
    QCOMPARE(m_scanned->count(), 2);
    QCOMPARE(m_scanner->document()->url, later);
    // No settle between the load and the snapshot: the document had already settled in the first
    // turn.
    QCOMPARE(m_page->asked, QStringList({ u"load "_s + later.toString(), u"snapshot or reveal"_s }));
}

void TestPageScanner::pageThatMovesOnIsScannedWhereItEnds()
{
    reach(State::Scanning);
    // The ticket of the snapshot asked of the first document. The new load has to make it
    // worthless, or the turn would end with the images of a page already left.
    const quint64 stale = m_page->ticket;
    // A script sends the page on before the snapshot's answer comes.
    m_scanner->events()->loadStarted(u"L2"_s);
    m_scanner->events()->snapshotAnswered(stale, snapshot(PageA));
    QCOMPARE(m_scanned->count(), 0);
    // There is no answer to a load here, as the scanner asked for none: loadStarted() alone named
    // L2 as the loader to wait for.
    m_page->commit(u"L2"_s, PageB);
    m_scanner->events()->loadEnded(u"L2"_s);
    m_scanner->events()->settled(m_page->ticket);
    m_scanner->events()->snapshotAnswered(m_page->ticket, snapshot(PageB));
    QCOMPARE(m_scanned->count(), 1);
    QCOMPARE(m_scanner->document()->url, PageB);
}

void TestPageScanner::loadThatBringsNothingToShowHasNoImages_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("an answer without content, a download") << QString();
    QTest::newRow("a load that failed") << u"its host was not found"_s;
}

void TestPageScanner::loadThatBringsNothingToShowHasNoImages()
{
    QFETCH(QString, failure);
    reach(State::Navigating);
    // The third value is the reason of the failure, empty when the load did not fail. Both rows
    // bring a document record for the address asked for, and they differ in loadFailure alone.
    m_scanner->events()->navigated(m_page->ticket, { u"L1"_s, true, failure });
    QCOMPARE(m_scanned->count(), 1);
    QCOMPARE(m_scanner->document()->url, PageA);
    QCOMPARE(m_scanner->document()->images, QStringList());
    QCOMPARE(m_scanner->document()->loadFailure, failure);
    // With nothing to show there is nothing to ask: no settle and no snapshot.
    QCOMPARE(m_page->asked, QStringList());
}

void TestPageScanner::serverStatusIsTheLoadsFailure()
{
    reach(State::Scanning);
    // The status comes with the snapshot; the answer to the load, given in reach(), named no
    // failure.
    m_scanner->events()->snapshotAnswered(m_page->ticket, snapshot(PageA, 404));
    QCOMPARE(m_scanned->count(), 1);
    // A page that failed is still scanned.
    QCOMPARE(m_scanner->document()->images, QStringList(u"http://pages.test/a.jpg"_s));
    QCOMPARE(m_scanner->document()->loadFailure, u"the server answered with status 404"_s);
}

void TestPageScanner::everyAnswerCompletesTheTurn_data()
{
    // A QVariant, because the answers differ in type: a list of pieces, a single string, or no
    // value at all.
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<QString>("failure");

    const QString first = uR"({"url":"http://pages.test/a","status":200,"unlisted":0,"images":["http://pages.test/a.jpg"]})"_s;
    const QStringList none;
    const QString unread = u"its elements could not be read"_s;
    // The first piece is the whole object and the later ones are bare arrays, joined in order: 1 +
    // 2 + 1 addresses give 4. The empty address keeps its place in the list.
    QTest::newRow("in pieces") << QVariant(QStringList{ first, uR"(["b.jpg",""])"_s, uR"(["c.jpg"])"_s })
                               << QStringList{ u"http://pages.test/a.jpg"_s, u"b.jpg"_s, QString(), u"c.jpg"_s } << QString();
    // The copy is needed because replace() changes the string it is called on, and first is const
    // and used again below. The addresses that were listed are kept beside the failure.
    QTest::newRow("past the bound")
            << QVariant(QString(first).replace(u"\"unlisted\":0"_s, u"\"unlisted\":5"_s))
            << QStringList(u"http://pages.test/a.jpg"_s) << u"its image addresses passed 32 MB: the last 5 were not listed"_s;
    // Each fails its page as one that did not load, and the run goes on.
    QTest::newRow("no value") << QVariant() << none << unread;
    QTest::newRow("not a snapshot") << QVariant(u"{"_s) << none << unread;
    // The second piece is an object where an array is due. The whole answer is then refused, even
    // the image of the good first piece, so that a partial list does not pass for a full one.
    QTest::newRow("a piece lost") << QVariant(QStringList{ first, u"{}"_s }) << none << unread;
}

void TestPageScanner::everyAnswerCompletesTheTurn()
{
    QFETCH(QVariant, answer);
    QFETCH(QStringList, images);
    QFETCH(QString, failure);
    reach(State::Scanning);
    m_scanner->events()->snapshotAnswered(m_page->ticket, answer);
    QCOMPARE(m_scanned->count(), 1);
    // Checked before it is followed, since the tests below would otherwise read through a null
    // document.
    QVERIFY(m_scanner->document());
    // The address is known even where the answer could not be read.
    QCOMPARE(m_scanner->document()->url, PageA);
    QCOMPARE(m_scanner->document()->images, images);
    QCOMPARE(m_scanner->document()->loadFailure, failure);
}

void TestPageScanner::revealedPageIsScannedBeforeItIsHidden()
{
    reach(State::Revealing);
    m_scanner->events()->revealSettled(m_page->ticket);
    m_scanner->events()->settled(m_page->ticket);
    m_scanner->events()->snapshotAnswered(m_page->ticket, snapshot(PageA));
    // The reveal ends after the snapshot is answered, so the images are read while the page is
    // still revealed. This second snapshot may not defer, which keeps a turn from revealing the
    // same document again and again.
    QCOMPARE(m_page->asked, QStringList({u"settle"_s, u"end settle"_s, u"snapshot"_s, u"end reveal"_s}));
    QCOMPARE(m_scanned->count(), 1);
    QCOMPARE(m_scanner->document()->images, QStringList(u"http://pages.test/a.jpg"_s));
}

void TestPageScanner::pageThatMovesOnSettlesWithinTheTurnsBound()
{
    // A page that reloads itself soon after every load: each document's
    // settle has what is left of the turn's bound, not a bound of its own.
    reach(State::Settling);
    // reach() leaves the bounds alone, so this is the one settle asked for so far, with the whole
    // bound.
    QCOMPARE(m_page->settleBounds, QList<int>{ PageScanner::SettleBoundMs });
    // Real time has to pass here: the next settle must then get at least 50 ms less.
    QTest::qWait(50);
    ScanPage::Events *browser = m_scanner->events();
    browser->loadStarted(u"L2"_s);
    m_page->commit(u"L2"_s, PageA);
    browser->loadEnded(u"L2"_s);
    QCOMPARE(m_scanner->state(), State::Settling);
    // An upper limit and not an exact value, since a slow machine may let more than 50 ms go by.
    QVERIFY2(m_page->settleBounds.constLast() <= PageScanner::SettleBoundMs - 50,
             qPrintable(QString::number(m_page->settleBounds.constLast())));
    // The next turn has the whole of it again.
    m_scanner->load(PageB);
    // load() in the middle of a settle gives up that turn and starts another, and its new ticket
    // is the one loadTo() answers with.
    loadTo(u"L3"_s, PageB);
    QCOMPARE(m_page->settleBounds.constLast(), PageScanner::SettleBoundMs);
}

void TestPageScanner::loadStillGoingAtTheCapIsStoppedAndScannedAsItStands()
{
    // The turn ends after 0.1 s, while the long grace keeps the page from being replaced before
    // the test answers.
    TimedScanner timed(100, 60000);
    timed.scanner.load(PageA);
    timed.scanner.events()->navigated(timed.fake->ticket, { u"L1"_s, false, QString() });
    timed.fake->commit(u"L1"_s, PageA);   // its document came, a script of it never does
    // Runs the event loop until the record matches or the wait times out. The clock needs that
    // loop to fire, so a plain comparison would see just the load.
    QTRY_COMPARE(timed.fake->asked,
                 QStringList({u"load "_s + PageA.toString(), u"stop"_s, u"interrupt"_s, u"snapshot"_s}));
    // The ticket is now that of the snapshot asked for past the limit, and its answer ends the
    // turn from Overtime.
    timed.scanner.events()->snapshotAnswered(timed.fake->ticket, snapshot(PageA));
    QCOMPARE(timed.scanned.count(), 1);
    QCOMPARE(timed.scanner.document()->url, PageA);
    QVERIFY2(timed.scanner.document()->loadFailure.contains(u"longer than 0.1 s"_s),
             qPrintable(timed.scanner.document()->loadFailure));
}

void TestPageScanner::turnThatBroughtNoDocumentHasNoImagesAtTheCap()
{
    // The page still shows an earlier document: its own, the server never
    // answers this turn's address.
    TimedScanner timed(100, 60000);
    // Put in place before the load, so at the limit the page holds L0 while the turn waits for L1.
    // In the test before this one the two were the same, and a snapshot was asked for; here none
    // may be, or PageA's images would be given for PageB.
    timed.fake->commit(u"L0"_s, PageA);
    timed.scanner.load(PageB);
    timed.scanner.events()->navigated(timed.fake->ticket, { u"L1"_s, false, QString() });
    QTRY_COMPARE(timed.scanned.count(), 1);
    QCOMPARE(timed.scanner.document()->url, PageB);
    QCOMPARE(timed.scanner.document()->images, QStringList());
    // Nothing was scanned, and it says so.
    QCOMPARE(timed.scanner.document()->loadFailure, u"it did not load within 0.1 s"_s);
    QCOMPARE(timed.fake->asked, QStringList({u"load "_s + PageB.toString(), u"stop"_s, u"interrupt"_s}));
}

void TestPageScanner::pageThatMovesOnForEverIsScannedAsItStandsAtTheLimit()
{
    // An article site that loads the next article whenever the reader
    // reaches the bottom: each reveal sends the page on.
    TimedScanner timed(300, 60000);
    PageScanner &scanner = timed.scanner;
    FakePage *fake = timed.fake;
    ScanPage::Events *browser = scanner.events();
    scanner.load(PageA);
    browser->navigated(fake->ticket, { u"L0"_s, false, QString() });
    int article = 0;
    QUrl shown;
    QElapsedTimer clock;
    clock.start();
    while (scanner.state() != State::Overtime) {
        // A guard in real time, far above the 300 ms limit, so that a clock that fails to fire
        // ends the test and does not hang it.
        QVERIFY2(clock.elapsed() < 10000, "the page's turn never ended");
        // Named before the article is counted up. The first pass commits L0 as next/1.html and
        // sets the count to 1; the reveal then starts L1, which is the name this line gives when
        // Loading comes round again.
        const QString loader = u"L%1"_s.arg(article);
        switch (scanner.state()) {
        case State::Loading:
            shown = QUrl(u"http://pages.test/next/%1.html"_s.arg(++article));
            fake->commit(loader, shown);
            browser->loadEnded(loader);
            break;
        case State::Settling:
            browser->settled(fake->ticket);
            break;
        case State::Scanning:
            // Every document asks for a reveal, so no answer in the loop can end the turn; only
            // the clock can.
            browser->snapshotAnswered(fake->ticket, true);
            break;
        case State::Revealing:
            browser->loadStarted(u"L%1"_s.arg(article));   // scrolled to its end, it moves on
            break;
        default:
            // The page moves on out of each reveal, so the states after a reveal, like Idle and
            // Navigating, must not come up.
            QFAIL("unexpected state");
        }
        // Lets the event loop run, without which the clock could not fire and the state would not
        // become Overtime.
        QTest::qWait(5);
    }
    QCOMPARE(timed.scanned.count(), 0);
    // At least two documents came in the one turn, so the limit holds for the turn and does not
    // start afresh with each document.
    QVERIFY(article > 1);
    // It tries to move on once more: held where it is.
    fake->asked.clear();
    // The stop carries no ticket and the state stays Overtime, so the snapshot already asked for
    // can still be answered below.
    browser->loadStarted(u"L-next"_s);
    QCOMPARE(fake->asked, QStringList(u"stop"_s));
    browser->snapshotAnswered(fake->ticket, snapshot(shown));
    QCOMPARE(timed.scanned.count(), 1);
    // The last document committed, wherever in the round the clock ran out.
    QCOMPARE(scanner.document()->url, shown);
    QCOMPARE(scanner.document()->images, QStringList(u"http://pages.test/a.jpg"_s));
    QVERIFY(!scanner.document()->loadFailure.isEmpty());
    QCOMPARE(scanner.state(), State::Idle);
}

void TestPageScanner::pageThatNeverAnswersIsReplaced()
{
    // A script that comes back however often it is ended: neither the
    // snapshot nor the one asked past the limit is answered.
    TimedScanner timed(100, 100);
    PageScanner &scanner = timed.scanner;
    FakePage *fake = timed.fake;
    scanner.load(PageA);
    scanner.events()->navigated(fake->ticket, { u"L1"_s, false, QString() });
    fake->commit(u"L1"_s, PageA);
    scanner.events()->loadEnded(u"L1"_s);
    scanner.events()->settled(fake->ticket);
    // Waits for the second of the two, as the first brings no signal.
    QTRY_COMPARE(timed.scanned.count(), 1);
    QCOMPARE(fake->asked, QStringList({u"load "_s + PageA.toString(), u"settle"_s, u"end settle"_s,
                                       u"snapshot or reveal"_s, u"stop"_s, u"interrupt"_s, u"snapshot"_s,
                                       u"replace"_s}));
    QCOMPARE(scanner.document()->url, PageA);
    QCOMPARE(scanner.document()->images, QStringList());
    QVERIFY2(scanner.document()->loadFailure.contains(u"did not answer"_s), qPrintable(scanner.document()->loadFailure));
    QCOMPARE(scanner.state(), State::Idle);
    // The next page goes to the fresh one, on a clock of its own.
    fake->asked.clear();
    scanner.load(PageB);
    QCOMPARE(fake->asked, QStringList(u"load "_s + PageB.toString()));
    // From here on the event loop does not run, so the 100 ms clock of this turn cannot fire
    // between the steps.
    scanner.events()->navigated(fake->ticket, { u"L2"_s, false, QString() });
    fake->commit(u"L2"_s, PageB);
    scanner.events()->loadEnded(u"L2"_s);
    scanner.events()->settled(fake->ticket);
    scanner.events()->snapshotAnswered(fake->ticket, snapshot(PageB));
    QCOMPARE(timed.scanned.count(), 2);
    QCOMPARE(scanner.document()->url, PageB);
    // The failure of the turn before must not carry over to this one.
    QVERIFY(scanner.document()->loadFailure.isEmpty());
}

void TestPageScanner::pageWhoseProcessEndsFailsToLoad()
{
    // As a page that did not load: no images, and why; the run goes on.
    reach(State::Loading);
    m_scanner->events()->processEnded(u"its page process crashed"_s);
    QCOMPARE(m_scanned->count(), 1);
    QVERIFY(m_scanner->document());
    QCOMPARE(m_scanner->document()->url, PageA);
    QCOMPARE(m_scanner->document()->images, QStringList());
    QCOMPARE(m_scanner->document()->loadFailure, u"its page process crashed"_s);
    // In Loading there is no settle or reveal to end, so the page is asked for nothing. The
    // transition table has the states in which one is ended first.
    QCOMPARE(m_page->asked, QStringList());
}

// Builds a main() with an application object that needs no display; the timers and waits above
// need its event loop. The moc file is included after it because the test class, with its
// Q_OBJECT, is defined in a source file.
QTEST_GUILESS_MAIN(TestPageScanner)
#include "tst_pagescanner.moc"
