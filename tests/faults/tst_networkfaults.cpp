// Downloads that go wrong on the wire: the picture is skipped, nothing is
// written for it, and the run goes on to "Done!". A server that never
// answers does not hold up closing the window.

#include "faulttesting.h"
#include "guitestmain.h"
#include "capturerun.h"
#include "picturename.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

class TestNetworkFaults : public WindowRunTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void brokenDownloadIsSkippedAndTheRunGoesOn_data();
    void brokenDownloadIsSkippedAndTheRunGoesOn();
    void closingTheWindowDuringAHangEndsAtOnce_data();
    void closingTheWindowDuringAHangEndsAtOnce();
    void goOrCloseDuringAWaitAsksNoMore_data();
    void goOrCloseDuringAWaitAsksNoMore();

private:
    QString nameFor(const char *path) const
    {
        return pictureFileName(m_server->url(QString::fromLatin1(path)).toString());
    }

};

void TestNetworkFaults::init()
{
    QVERIFY(startRun());
    // A broken picture is asked for again as ever, but after shorter waits.
    m_form->run()->retryRule().setWaits({ 50, 100, 200 });
}

void TestNetworkFaults::cleanup()
{
    endRun();
}

void TestNetworkFaults::brokenDownloadIsSkippedAndTheRunGoesOn_data()
{
    QTest::addColumn<HttpServer::Response>("fault");
    QTest::addColumn<int>("asked");   // at least: a connection that breaks is asked again, three times
    const QByteArray jpeg = makeNoiseJpeg();
    const QByteArray length = QByteArray::number(jpeg.size());

    HttpServer::Response reset = jpegResponse(jpeg);
    reset.cutBodyAfter = int(jpeg.size() / 2);
    reset.resetMidBody = true;
    QTest::newRow("reset in the middle of the body") << reset << 4;

    HttpServer::Response garbled;
    garbled.raw = "HTTP/1.1 two hundred OK\r\nContent-Length: " + length + "\r\n\r\n" + jpeg;
    garbled.closeAfter = true;
    QTest::newRow("status is no number") << garbled << 1;

    HttpServer::Response noVersion;
    noVersion.raw = "JPEG COMING\r\nContent-Length: " + length + "\r\n\r\n" + jpeg;
    noVersion.closeAfter = true;
    QTest::newRow("status line without a version") << noVersion << 1;

    HttpServer::Response longHeader = jpegResponse(jpeg);
    longHeader.headers.append({"X-Padding", QByteArray(HttpClient::MaxHeaderLineLength, 'p')});
    QTest::newRow("header line over 16384 characters") << longHeader << 1;

    HttpServer::Response silentClose;
    silentClose.neverAnswer = true;
    silentClose.closeAfter = true;
    QTest::newRow("closed before any answer") << silentClose << 4;
}

void TestNetworkFaults::brokenDownloadIsSkippedAndTheRunGoesOn()
{
    QFETCH(HttpServer::Response, fault);
    QFETCH(int, asked);
    const QByteArray jpeg = makeNoiseJpeg();
    m_server->route("/1", HttpServer::html(R"(<img src="broken.jpg"><img src="good.jpg">)"));
    m_server->route("/2", HttpServer::html(R"(<img src="next.jpg">)"));
    m_server->route("/broken.jpg", fault);
    m_server->route("/good.jpg", jpegResponse(jpeg));
    m_server->route("/next.jpg", jpegResponse(jpeg));

    // A picture saved by an earlier run under the broken one's name.
    const QString broken = nameFor("/broken.jpg");
    QVERIFY(writeFile(m_folder->filePath(broken), "the picture from before"));

    m_form->Memo1->setPlainText(m_server->url(u"/1"_s).toString() + u'\n' + m_server->url(u"/2"_s).toString());
    QMessageBox *box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);

    // Each asked for once, but the broken one as often as the rule says; the
    // pictures of one page in either order, and the next page's maybe while
    // they download, but after it.
    const QList<QByteArray> targets = m_server->requestTargets();
    QCOMPARE(targets.constFirst(), QByteArray("/1"));
    QVERIFY(targets.indexOf("/2") < targets.indexOf("/next.jpg"));
    // libcurl itself asks once more where a kept connection turns out closed.
    QVERIFY2(targets.count("/broken.jpg") >= asked, qPrintable(QString::number(targets.count("/broken.jpg"))));
    QList<QByteArray> once = sortedTargets(*m_server);
    once.removeAll("/broken.jpg");
    QCOMPARE(once, QList<QByteArray>({"/1", "/2", "/good.jpg", "/next.jpg"}));
    QStringList expected{broken, nameFor("/good.jpg"), nameFor("/next.jpg")};
    expected.sort();
    QCOMPARE(folderEntries(m_folder->path()), expected);
    QCOMPARE(fileBytes(m_folder->filePath(broken)), QByteArray("the picture from before"));
    QCOMPARE(fileBytes(m_folder->filePath(nameFor("/good.jpg"))), jpeg);
    QCOMPARE(fileBytes(m_folder->filePath(nameFor("/next.jpg"))), jpeg);
}

void TestNetworkFaults::closingTheWindowDuringAHangEndsAtOnce_data()
{
    QTest::addColumn<QByteArray>("hanging");
    QTest::addColumn<int>("pictures");   // on the page, none answering
    QTest::newRow("picture") << QByteArray("/hang0.jpg") << 1;
    QTest::newRow("several pictures at once") << QByteArray("/hang5.jpg") << 8;
    QTest::newRow("page") << QByteArray("/1") << 1;
}

void TestNetworkFaults::closingTheWindowDuringAHangEndsAtOnce()
{
    QFETCH(QByteArray, hanging);
    QFETCH(int, pictures);
    HttpServer::Response silent;
    silent.neverAnswer = true;
    QByteArray markup;
    for (int i = 0; i < pictures; ++i) {
        const QByteArray picture = "hang" + QByteArray::number(i) + ".jpg";
        markup += "<img src=\"" + picture + "\">";
        m_server->route("/" + picture, silent);
    }
    m_server->route("/1", HttpServer::html(markup));
    m_server->route(hanging, silent);

    QSignalSpy asked(m_server, &HttpServer::requestReceived);
    m_form->Memo1->setPlainText(m_server->url(u"/1"_s).toString());
    m_form->btnFindLinks->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains(hanging), RunTimeout);

    // The bound tells a hang from an ending, nothing more: the server never answers.
    const qint64 closing = closeWindow();
    QVERIFY2(closing < 10000, qPrintable(u"closing took %1 ms"_s.arg(closing)));

    // Whatever was still queued runs on a window that is gone.
    QTest::qWait(200);
    QVERIFY(folderEntries(m_folder->path()).isEmpty());
    if (hanging.endsWith(".jpg"))
        QTRY_COMPARE(m_server->openConnectionCount(), 0);
}

void TestNetworkFaults::goOrCloseDuringAWaitAsksNoMore_data()
{
    QTest::addColumn<bool>("close");   // the window; else "Go!"
    QTest::newRow("Go!") << false;
    QTest::newRow("window closed") << true;
}

void TestNetworkFaults::goOrCloseDuringAWaitAsksNoMore()
{
    QFETCH(bool, close);
    HttpServer::Response busy = HttpServer::html("<p>busy</p>");
    busy.status = 503;
    busy.reason = "Service Unavailable";
    busy.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("2")));
    m_server->route("/1", HttpServer::html(R"(<img src="busy.jpg">)"));
    m_server->route("/2", HttpServer::html(R"(<img src="next.jpg">)"));
    m_server->route("/busy.jpg", busy);
    m_server->route("/next.jpg", jpegResponse(makeNoiseJpeg()));
    m_form->Memo1->setPlainText(m_server->url(u"/1"_s).toString() + u'\n' + m_server->url(u"/2"_s).toString());

    m_form->btnFindLinks->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/busy.jpg"), RunTimeout);
    QTest::qWait(200);
    if (close) {
        const qint64 closing = closeWindow();
        QVERIFY2(closing < 1000, qPrintable(u"closing took %1 ms"_s.arg(closing)));
    } else {
        // The user goes on: the page waiting for its picture is superseded.
        QMessageBox *box = goToMessage();
        QVERIFY(box);
        QCOMPARE(box->text(), u"Done!"_s);
    }
    QTest::qWait(2500);   // past the wait the server asked for
    QCOMPARE(m_server->requestTargets().count("/busy.jpg"), 1);
    const QStringList expected = close ? QStringList() : QStringList(nameFor("/next.jpg"));
    QCOMPARE(folderEntries(m_folder->path()), expected);
}

TESSAVO_GUI_TEST_MAIN(TestNetworkFaults)
#include "tst_networkfaults.moc"
