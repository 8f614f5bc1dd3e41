// A hidden page's states: every engine event in every state, and the
// orders in which the engine has been seen to report, against a stand-in
// for the engine's page that records what the scanner asks of it.

#include "pagescanner.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

// Drives a page scanner through its states by playing the engine: each test calls the scanner's
// load() and stop() or reports through events(), then compares the state, the calls the page
// recorded and the scans signalled. One data-driven test crosses the states with the events, and
// the others follow longer stories. The scanner puts some steps off to the event loop, so the
// order of commit, report, turn and answer matters: a ticket is current once the turn that asks
// for the snapshot has run. Most tests share a scanner whose limits are far too long to expire and
// force its clock, while those about time limits build one with short limits and wait.
Q_DECLARE_METATYPE(PageScanner::State)

namespace {

using State = PageScanner::State;

const QUrl PageA(u"http://pages.test/a"_s);
const QUrl PageB(u"http://pages.test/b"_s);
// A page's answer in the form the scanner reads: a JSON array of image addresses, here one, which
// the tests expect back as the document's images.
const QString Snapshot = uR"(["http://pages.test/a.jpg"])"_s;

class FakePage : public ScanPage
{
public:
    // The tests compare this list whole in most places, so a call too many or in the wrong order
    // fails them just as a missing one does.
    QStringList asked;             // what the scanner asked, in order
    quint64 ticket = 0;            // of the last snapshot or reveal asked for
    QUrl document;                 // the document held
    QUrl address;                  // the page's address now
    Committed history;

    // Moves the address but leaves the document and the history alone, as a load that has been
    // asked for has brought nothing yet. The commit is a separate step, so a test can end a load
    // that brought no document.
    void load(const QUrl &url) override
    {
        asked.append(u"load "_s + url.toString());
        address = url;
    }
    void stopLoading() override { asked.append(u"stop"_s); }
    QUrl documentUrl() const override { return document; }
    QUrl url() const override { return address; }
    Committed committed() const override { return history; }
    // The two wordings let a test tell a first look, which the page may answer by wanting a
    // reveal, from a look after a reveal or past the limit, which has to take the page as it
    // stands.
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
    // Left out of the record, so the expected lists need not allow for it.
    void setLoadImages(bool) override { }
    // Empties this same object instead of making another, so a test's pointer to the page holds
    // good after the scanner has replaced it. The history starts afresh with the rest.
    void replace() override
    {
        asked.append(u"replace"_s);
        document = address = QUrl();
        history = Committed();
    }

    // A load commits a document: the history shows it.
    void commit(const QUrl &url)
    {
        document = address = url;
        ++history.count;
        ++history.index;
    }
};

// A scanner with limits of its own, over a fresh stand-in page.
struct TimedScanner
{
    TimedScanner(int turnLimitMs, int answerGraceMs)
        : scanner(turnLimitMs, answerGraceMs)
    {
        // The scanner takes the page over, so the plain pointer is kept before the move and is
        // good for as long as the scanner holds the page.
        auto page = std::make_unique<FakePage>();
        fake = page.get();
        scanner.setPage(std::move(page));
    }

    PageScanner scanner;
    FakePage *fake = nullptr;
    // Declared after the scanner because it connects to it: members are built in this order and
    // destroyed in reverse, so the spy goes first.
    QSignalSpy scanned{ &scanner, &PageScanner::scanned };
};

// The order is a contract with the data table: its columns, the list of event names and the cast
// from a column number all follow it. A new event goes into all of them at the same place.
enum class Event { LoadStarted, LoadEnded, ProcessEnded, Answer, Settled, Load, Stop, ClockRunsOut };

} // namespace

// Lets an Event be a column of test data. The macro has to stand at global scope, hence its place
// after the unnamed namespace.
Q_DECLARE_METATYPE(Event)

class TestPageScanner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void everyEventInEveryState_data();
    void everyEventInEveryState();
    void loadAskedWhileAStopEndsWaitsForTheEnd();
    void jumpToldOfAfterItsSnapshotIsScannedOnce();
    void pageThatMovesOnIsScannedWhereItEnds();
    void loadThatCommitsNoDocumentHasNoImages();
    void revealedPageIsScannedBeforeItIsHidden();
    void loadStillGoingAtTheCapIsStopped();
    void pageThatMovesOnForEverIsScannedAsItStandsAtTheLimit();
    void pageThatNeverAnswersIsReplaced();
    void pageWhoseProcessWasEndedForAnotherFailsToLoad();

private:
    void reach(State state);
    void apply(Event event);
    // The engine ends the load with document committed, and answers its snapshot.
    void endWith(const QUrl &document);
    // Runs what is due in the event loop and returns without waiting, so steps the scanner has
    // queued happen here but a timer with time left does not fire.
    void turn() { QCoreApplication::processEvents(); }
    // The turn's clock, or the grace after it, runs out now.
    void runOutOfTime();

    FakePage *m_page = nullptr;
    PageScanner *m_scanner = nullptr;
    QSignalSpy *m_scanned = nullptr;
};

void TestPageScanner::init()
{
    // A minute for the turn and a minute for the grace: neither runs out during a quick test, so
    // time ends where runOutOfTime() says so.
    m_scanner = new PageScanner(60000, 60000);
    auto page = std::make_unique<FakePage>();
    m_page = page.get();
    m_scanner->setPage(std::move(page));
    m_scanned = new QSignalSpy(m_scanner, &PageScanner::scanned);
}

void TestPageScanner::cleanup()
{
    // The spy goes before the scanner it watches. The page is the scanner's to delete, so it is
    // not deleted here.
    delete m_scanned;
    delete m_scanner;
}

// From a new page, by the events that lead there.
void TestPageScanner::reach(State state)
{
    ScanPage::Events *engine = m_scanner->events();
    switch (state) {
    case State::Idle:
        break;
    case State::Stray:
        engine->loadStarted();
        break;
    case State::Asked:
        m_scanner->load(PageA);
        break;
    case State::Loading:
        m_scanner->load(PageA);
        engine->loadStarted();
        break;
    case State::Scanning:
        reach(State::Loading);
        // The document is committed before the end is reported, since a load that ends with
        // nothing new in the history is taken as having no document and no snapshot is asked for.
        m_page->commit(PageA);
        engine->loadEnded();
        // The state is Scanning already, but the snapshot is asked for in this turn. Without it
        // the states built on this one would answer with a ticket from before.
        turn();
        break;
    case State::Revealing:
        reach(State::Scanning);
        // An answer of true in place of a list of images says that the page wants to be revealed
        // first.
        engine->snapshotAnswered(m_page->ticket, true);
        break;
    case State::ScanningRevealed:
        reach(State::Revealing);
        engine->revealSettled(m_page->ticket);
        break;
    case State::Stopping:
        reach(State::Loading);
        m_scanner->stop();
        break;
    case State::StoppingForLoad:
        reach(State::Stopping);
        m_scanner->load(PageB);
        break;
    case State::AfterStop:
        reach(State::StoppingForLoad);
        // No turn follows, on purpose: the waiting load starts in the next one, which would take
        // the scanner on from AfterStop.
        engine->loadEnded();
        break;
    case State::Failing:
        reach(State::Loading);
        // No turn here either, as the failure is reported in the next one and the scanner would
        // then be Idle.
        engine->processEnded(u"the page process crashed"_s);
        break;
    case State::OvertimeStopping:
        reach(State::Loading);
        runOutOfTime();
        break;
    case State::Overtime:
        reach(State::Scanning);
        // The first turn fires the clock and stops the page, and the second makes sure that the
        // last snapshot has been asked for, so that its ticket is there to answer and the request
        // is cleared from the record.
        runOutOfTime();
        turn();
        break;
    }
    QCOMPARE(m_scanner->state(), state);
    m_page->asked.clear();
    m_scanned->clear();
}

void TestPageScanner::runOutOfTime()
{
    // Finds the scanner's own timer by its object name, so renaming it there breaks this.
    // Restarting it at zero makes it fire in the turn below. The same timer measures the limit and
    // then the grace, so a second call ends the grace.
    auto *clock = m_scanner->findChild<QTimer *>(u"turnClock"_s);
    QVERIFY(clock);
    clock->start(0);
    turn();
}

void TestPageScanner::endWith(const QUrl &document)
{
    // The order is needed: the commit shows the scanner a new document when the end is reported,
    // and the turn has the snapshot asked for, which sets the ticket that the answer must carry.
    m_page->commit(document);
    m_scanner->events()->loadEnded();
    turn();
    m_scanner->events()->snapshotAnswered(m_page->ticket, Snapshot);
}

void TestPageScanner::apply(Event event)
{
    ScanPage::Events *engine = m_scanner->events();
    switch (event) {
    case Event::LoadStarted:
        engine->loadStarted();
        break;
    case Event::LoadEnded:
        // Commits whatever address the page has, so this end is one that brought a document. The
        // end without one has a test of its own.
        m_page->commit(m_page->address);
        engine->loadEnded();
        break;
    case Event::ProcessEnded:
        engine->processEnded(u"the page process crashed"_s);
        break;
    case Event::Answer:
        engine->snapshotAnswered(m_page->ticket, Snapshot);
        break;
    case Event::Settled:
        engine->revealSettled(m_page->ticket);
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
    QTest::addColumn<State>("from");
    QTest::addColumn<Event>("event");
    // Compared before any further turn, except that running the clock out takes a turn itself. So
    // Failing goes to Idle in that column, its failure already reported, but stays Failing when a
    // load ends.
    QTest::addColumn<State>("to");             // at once
    QTest::addColumn<int>("scanned");          // once the event loop has had its turn
    QTest::addColumn<QStringList>("asked");    // of the page, by then

    const QStringList none;
    const QString loadB = u"load "_s + PageB.toString();
    // One row for each state, with eight entries per list in the order of Event. For example,
    // Revealing when the clock runs out: the state becomes Overtime, nothing is scanned yet, and
    // the page is asked to stop, to end the reveal and to give a snapshot, in that order. In
    // Failing the report is already queued, so events that leave it alone still count one scan,
    // while a new load, a stop or a load the page starts itself withdraws it and counts none. An
    // ended process counts one scan where a load is wanted, and none in Idle, Stray or Stopping.
    const struct
    {
        State from;
        const char *name;
        // LoadStarted, LoadEnded, ProcessEnded, Answer, Settled, Load, Stop, ClockRunsOut
        State to[8];
        int scanned[8];
        QStringList asked[8];
    } table[] = {
        { State::Idle, "Idle",
          { State::Stray, State::Idle, State::Idle, State::Idle, State::Idle, State::Asked, State::Idle, State::Idle },
          { 0, 0, 0, 0, 0, 0, 0, 0 },
          { none, none, none, none, none, { loadB }, none, none } },
        { State::Stray, "Stray",
          { State::Stray, State::Idle, State::Idle, State::Stray, State::Stray, State::Loading, State::Stopping, State::Stray },
          { 0, 0, 0, 0, 0, 0, 0, 0 },
          { none, none, none, none, none, { loadB }, { u"stop"_s }, none } },
        { State::Asked, "Asked",
          { State::Loading, State::Scanning, State::Failing, State::Asked, State::Asked, State::Asked, State::Idle, State::OvertimeStopping },
          { 0, 0, 1, 0, 0, 0, 0, 0 },
          { none, { u"snapshot or reveal"_s }, none, none, none, { loadB }, none, { u"stop"_s } } },
        { State::Loading, "Loading",
          { State::Loading, State::Scanning, State::Failing, State::Loading, State::Loading, State::Loading, State::Stopping, State::OvertimeStopping },
          { 0, 0, 1, 0, 0, 0, 0, 0 },
          { none, { u"snapshot or reveal"_s }, none, none, none, { loadB }, { u"stop"_s }, { u"stop"_s } } },
        { State::Scanning, "Scanning",
          { State::Loading, State::Scanning, State::Failing, State::Idle, State::Scanning, State::Asked, State::Idle, State::Overtime },
          { 0, 0, 1, 1, 0, 0, 0, 0 },
          { none, none, none, none, none, { loadB }, none, { u"stop"_s, u"snapshot"_s } } },
        { State::Revealing, "Revealing",
          { State::Loading, State::Revealing, State::Failing, State::Revealing, State::ScanningRevealed, State::Asked, State::Idle, State::Overtime },
          { 0, 0, 1, 0, 0, 0, 0, 0 },
          { { u"end reveal"_s }, none, { u"end reveal"_s }, none, { u"snapshot"_s }, { u"end reveal"_s, loadB },
            { u"end reveal"_s }, { u"stop"_s, u"end reveal"_s, u"snapshot"_s } } },
        { State::ScanningRevealed, "ScanningRevealed",
          { State::Loading, State::ScanningRevealed, State::Failing, State::Idle, State::ScanningRevealed, State::Asked, State::Idle, State::Overtime },
          { 0, 0, 1, 1, 0, 0, 0, 0 },
          { { u"end reveal"_s }, none, { u"end reveal"_s }, { u"end reveal"_s }, none, { u"end reveal"_s, loadB },
            { u"end reveal"_s }, { u"stop"_s, u"end reveal"_s, u"snapshot"_s } } },
        { State::Stopping, "Stopping",
          { State::Stopping, State::Idle, State::Idle, State::Stopping, State::Stopping, State::StoppingForLoad, State::Stopping, State::Stopping },
          { 0, 0, 0, 0, 0, 0, 0, 0 },
          { none, none, none, none, none, none, none, none } },
        // The load asked for while the stopped one ends starts only after its end, in turn.
        { State::StoppingForLoad, "StoppingForLoad",
          { State::StoppingForLoad, State::AfterStop, State::Failing, State::StoppingForLoad, State::StoppingForLoad, State::StoppingForLoad, State::Stopping, State::OvertimeStopping },
          { 0, 0, 1, 0, 0, 0, 0, 0 },
          { none, { loadB }, none, none, none, none, none, { u"stop"_s } } },
        { State::AfterStop, "AfterStop",
          { State::AfterStop, State::AfterStop, State::Failing, State::AfterStop, State::AfterStop, State::Asked, State::Idle, State::OvertimeStopping },
          { 0, 0, 1, 0, 0, 0, 0, 0 },
          { { loadB }, { loadB }, none, { loadB }, { loadB }, { loadB }, none, { loadB, u"stop"_s } } },
        { State::Failing, "Failing",
          { State::Loading, State::Failing, State::Failing, State::Failing, State::Failing, State::Asked, State::Idle, State::Idle },
          { 0, 1, 1, 1, 1, 0, 0, 1 },
          { none, none, none, none, none, { loadB }, none, none } },
        // Past the turn's limit, the page is stopped and scanned as it stands, or replaced.
        { State::OvertimeStopping, "OvertimeStopping",
          { State::OvertimeStopping, State::Overtime, State::Failing, State::OvertimeStopping, State::OvertimeStopping, State::StoppingForLoad, State::Stopping, State::Idle },
          { 0, 0, 1, 0, 0, 0, 0, 1 },
          { none, { u"snapshot"_s }, none, none, none, none, none, { u"replace"_s } } },
        { State::Overtime, "Overtime",
          { State::Overtime, State::Overtime, State::Failing, State::Idle, State::Overtime, State::Asked, State::Idle, State::Idle },
          { 0, 0, 1, 1, 0, 0, 0, 1 },
          { { u"stop"_s }, { u"snapshot"_s }, none, none, none, { loadB }, none, { u"replace"_s } } },
    };
    // These make the row names, such as "Loading, stop()", by which a single case can be picked on
    // the command line.
    const char *events[] = { "load started", "load ended", "page process ended", "snapshot answered",
                             "reveal settled", "load()", "stop()", "clock runs out" };
    for (const auto &row : table) {
        // The column number is cast to the Event, so 0 is LoadStarted and 7 is ClockRunsOut.
        // Thirteen states by eight events make 104 rows.
        for (int e = 0; e < 8; ++e)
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

    // Each row has a fresh scanner, since init() and cleanup() run around every row and not just
    // once for the table.
    reach(from);
    apply(event);
    // Checked before the turn, as the turn may carry the scanner on: from AfterStop, it starts the
    // waiting load.
    QCOMPARE(m_scanner->state(), to);
    turn();
    QCOMPARE(m_scanned->count(), scanned);
    QCOMPARE(m_page->asked, asked);
}

void TestPageScanner::loadAskedWhileAStopEndsWaitsForTheEnd()
{
    // A load given to the engine before the stopped one's end is merged with
    // it, and the engine may then report neither.
    reach(State::Loading);
    m_scanner->stop();
    m_scanner->load(PageB);
    // A turn with the stop still unfinished shows that the load waits for the engine's report and
    // not merely for the event loop.
    turn();
    QCOMPARE(m_page->asked, QStringList(u"stop"_s));
    m_scanner->events()->loadEnded();
    // Not inside the engine's own report either.
    QCOMPARE(m_page->asked, QStringList(u"stop"_s));
    turn();
    QCOMPARE(m_page->asked, QStringList({u"stop"_s, u"load "_s + PageB.toString()}));
    QCOMPARE(m_scanner->state(), State::Asked);
    m_scanner->events()->loadStarted();
    endWith(PageB);
    QCOMPARE(m_scanned->count(), 1);
    QCOMPARE(m_scanner->document()->url, PageB);
}

void TestPageScanner::jumpToldOfAfterItsSnapshotIsScannedOnce()
{
    reach(State::Scanning);
    m_scanner->events()->snapshotAnswered(m_page->ticket, Snapshot);
    QCOMPARE(m_scanned->count(), 1);
    // Differs from the document held in its fragment alone, which a browser treats as a jump
    // within the page and not as a new document.
    const QUrl later(PageA.toString() + u"#later"_s);
    m_scanner->load(later);
    turn();
    // No load for the engine to tell of: scanned at once, under the address asked for.
    QCOMPARE(m_scanner->state(), State::Scanning);
    m_page->address = PageA;   // the engine has not moved yet
    m_scanner->events()->snapshotAnswered(m_page->ticket, Snapshot);
    QCOMPARE(m_scanned->count(), 2);
    QCOMPARE(m_scanner->document()->url, later);
    // The engine tells of the jump afterwards: nothing more is scanned.
    m_scanner->events()->loadStarted();
    // No commit comes before this end, as a jump brings no new document. The pair takes the idle
    // scanner to Stray and back to Idle without a scan.
    m_scanner->events()->loadEnded();
    turn();
    QCOMPARE(m_scanned->count(), 2);
    QCOMPARE(m_scanner->state(), State::Idle);
}

void TestPageScanner::pageThatMovesOnIsScannedWhereItEnds()
{
    reach(State::Scanning);
    const quint64 stale = m_page->ticket;
    // A script sends the page on before the snapshot's answer comes.
    m_scanner->events()->loadStarted();
    // The answer comes while the scanner is Loading, where it must count for nothing: it describes
    // a document that is being left.
    m_scanner->events()->snapshotAnswered(stale, Snapshot);
    QCOMPARE(m_scanned->count(), 0);
    endWith(PageB);
    QCOMPARE(m_scanned->count(), 1);
    QCOMPARE(m_scanner->document()->url, PageB);
}

void TestPageScanner::loadThatCommitsNoDocumentHasNoImages()
{
    reach(State::Loading);
    m_scanner->events()->loadEnded();   // nothing committed: a 204, a download
    turn();
    QCOMPARE(m_scanned->count(), 1);
    // The page is still reported, under the address asked for and with an empty list, so whoever
    // waits for the scan gets an end to it.
    QCOMPARE(m_scanner->document()->url, PageA);
    QCOMPARE(m_scanner->document()->images, QStringList());
    QCOMPARE(m_page->asked, QStringList());
}

void TestPageScanner::revealedPageIsScannedBeforeItIsHidden()
{
    reach(State::Revealing);
    m_scanner->events()->revealSettled(m_page->ticket);
    m_scanner->events()->snapshotAnswered(m_page->ticket, Snapshot);
    // The snapshot comes before the end of the reveal, since hiding the page first could change
    // what the snapshot is meant to catch.
    QCOMPARE(m_page->asked, QStringList({u"snapshot"_s, u"end reveal"_s}));
    QCOMPARE(m_scanned->count(), 1);
    QCOMPARE(m_scanner->document()->images, QStringList(u"http://pages.test/a.jpg"_s));
}

void TestPageScanner::loadStillGoingAtTheCapIsStopped()
{
    // A short limit with a long grace: the load is cut off after 100 ms, and the page is not
    // replaced while the test is still answering.
    TimedScanner timed(100, 60000);
    PageScanner &scanner = timed.scanner;
    FakePage *fake = timed.fake;
    QSignalSpy &scanned = timed.scanned;
    scanner.load(PageA);
    scanner.events()->loadStarted();
    fake->commit(PageA);   // its document came, a script of it never does
    QTRY_COMPARE(fake->asked, QStringList({u"load "_s + PageA.toString(), u"stop"_s}));
    // The end the stop brings is scanned as it stands: its time is up.
    scanner.events()->loadEnded();
    QTRY_COMPARE(fake->asked.constLast(), u"snapshot"_s);
    scanner.events()->snapshotAnswered(fake->ticket, Snapshot);
    QCOMPARE(scanned.count(), 1);
    QCOMPARE(scanner.document()->url, PageA);
    // A page cut off is scanned and marked as failed at once. The text gives the limit in seconds,
    // so 100 ms reads as 0.1 s.
    QVERIFY2(scanner.document()->loadFailure.contains(u"longer than 0.1 s"_s), qPrintable(scanner.document()->loadFailure));
}

void TestPageScanner::pageThatMovesOnForEverIsScannedAsItStandsAtTheLimit()
{
    // An article site that loads the next article whenever the reader
    // reaches the bottom: each reveal sends the page on.
    TimedScanner timed(300, 60000);
    PageScanner &scanner = timed.scanner;
    FakePage *fake = timed.fake;
    QSignalSpy &scanned = timed.scanned;
    ScanPage::Events *engine = scanner.events();
    scanner.load(PageA);
    int article = 0;
    QUrl shown;
    QElapsedTimer clock;
    clock.start();
    // Plays an engine that reacts to the state it finds, going round from Loading to Scanning to
    // Revealing and back, until the limit takes the scanner out of the circle. Where in the circle
    // that happens depends on timing, so both overtime states end the loop.
    while (scanner.state() != State::Overtime && scanner.state() != State::OvertimeStopping) {
        // Ends the test after ten seconds, far past the 300 ms limit, in case a clock restarted by
        // each new document kept the loop going.
        QVERIFY2(clock.elapsed() < 10000, "the page's turn never ended");
        switch (scanner.state()) {
        case State::Asked:
            engine->loadStarted();
            break;
        case State::Loading:
            // Remembers the last article committed. It is the one the page holds when time runs
            // out, even if another load had started by then.
            shown = QUrl(u"http://pages.test/next/%1.html"_s.arg(++article));
            fake->commit(shown);
            engine->loadEnded();
            break;
        case State::Scanning:
            engine->snapshotAnswered(fake->ticket, true);
            break;
        case State::Revealing:
            engine->loadStarted();   // scrolled to its end, it moves on
            break;
        default:
            QFAIL("unexpected state");
        }
        // Gives the scanner turns in which to ask for the snapshot or the reveal, so the next
        // round answers a current ticket, and lets the turn's clock run.
        QTest::qWait(5);
    }
    QCOMPARE(scanned.count(), 0);
    // More than one article was loaded within the single limit, so moving on did not buy the page
    // a new turn.
    QVERIFY(article > 1);
    if (scanner.state() == State::OvertimeStopping) {
        QCOMPARE(fake->asked.constLast(), u"stop"_s);
        engine->loadEnded();   // the stop ends the article it was loading
    }
    QCOMPARE(scanner.state(), State::Overtime);
    // It tries to move on once more: held where it is.
    fake->asked.clear();
    // Past the limit a new load is stopped and the scanner stays in Overtime. The end that follows
    // brings a fresh request for a snapshot, whose answer finishes the turn.
    engine->loadStarted();
    QTRY_VERIFY(fake->asked.contains(u"stop"_s));
    engine->loadEnded();
    QTRY_COMPARE(fake->asked.constLast(), u"snapshot"_s);
    engine->snapshotAnswered(fake->ticket, Snapshot);
    QCOMPARE(scanned.count(), 1);
    QCOMPARE(scanner.document()->url, shown);
    QCOMPARE(scanner.document()->images, QStringList(u"http://pages.test/a.jpg"_s));
    QVERIFY(!scanner.document()->loadFailure.isEmpty());
    QCOMPARE(scanner.state(), State::Idle);
}

void TestPageScanner::pageThatNeverAnswersIsReplaced()
{
    // A script that never yields: neither the snapshot nor the one asked
    // past the limit is answered.
    TimedScanner timed(100, 100);
    PageScanner &scanner = timed.scanner;
    FakePage *fake = timed.fake;
    QSignalSpy &scanned = timed.scanned;
    scanner.load(PageA);
    scanner.events()->loadStarted();
    fake->commit(PageA);
    scanner.events()->loadEnded();
    QTRY_COMPARE(scanned.count(), 1);
    QCOMPARE(fake->asked, QStringList({u"load "_s + PageA.toString(), u"snapshot or reveal"_s, u"stop"_s,
                                       u"snapshot"_s, u"replace"_s}));
    QCOMPARE(scanner.document()->url, PageA);
    QCOMPARE(scanner.document()->images, QStringList());
    QVERIFY2(scanner.document()->loadFailure.contains(u"did not answer"_s), qPrintable(scanner.document()->loadFailure));
    QCOMPARE(scanner.state(), State::Idle);
    // The next page goes to the fresh one, on a clock of its own.
    fake->asked.clear();
    scanner.load(PageB);
    QCOMPARE(fake->asked, QStringList(u"load "_s + PageB.toString()));
    scanner.events()->loadStarted();
    fake->commit(PageB);
    scanner.events()->loadEnded();
    turn();
    scanner.events()->snapshotAnswered(fake->ticket, Snapshot);
    QCOMPARE(scanned.count(), 2);
    QCOMPARE(scanner.document()->url, PageB);
    // The failure of the page before must not stick to this one.
    QVERIFY(scanner.document()->loadFailure.isEmpty());
}

void TestPageScanner::pageWhoseProcessWasEndedForAnotherFailsToLoad()
{
    // Unlike a crash, which pauses the run, the page had no turn of its own.
    reach(State::Loading);
    // The last argument marks a process ended on account of another page. The scan then fails as
    // one that did not answer, and the reason passed in is not what is looked for below.
    m_scanner->events()->processEnded(u"the page process was killed"_s, true);
    QCOMPARE(m_scanner->state(), State::Failing);
    turn();
    QCOMPARE(m_scanned->count(), 1);
    // The document is checked before it is read through, as the next lines would otherwise follow
    // a null pointer.
    QVERIFY(m_scanner->document());
    QCOMPARE(m_scanner->document()->url, PageA);
    QCOMPARE(m_scanner->document()->images, QStringList());
    QVERIFY2(m_scanner->document()->loadFailure.contains(u"did not answer"_s),
             qPrintable(m_scanner->document()->loadFailure));
    // Neither a snapshot nor a replacement is asked for: the failure is reported without turning
    // to the page again.
    QCOMPARE(m_page->asked, QStringList());
}

QTEST_GUILESS_MAIN(TestPageScanner)
#include "tst_pagescanner.moc"
