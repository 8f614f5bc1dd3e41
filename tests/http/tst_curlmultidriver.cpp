#include "curlmultidriver.h"
#include "httpserver.h"

#include <curl/curl.h>

#include <QTest>

namespace {

constexpr int WaitMs = 10000;

// A handle that fails at its first step: the scheme is not allowed.
CURL *failingHandle()
{
    CURL *easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, "ftp://127.0.0.1/picture.jpg");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    return easy;
}

} // namespace

class TestCurlMultiDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transfersFinishingTogetherKeepTheirOwnResults();
};

void TestCurlMultiDriver::transfersFinishingTogetherKeepTheirOwnResults()
{
    HttpServer server;
    QVERIFY(server.listen());
    HttpServer::Response silent;
    silent.neverAnswer = true;
    server.route("/silent", silent);
    const QByteArray silentUrl = server.url(QStringLiteral("/silent")).toEncoded();

    CurlMultiDriver driver;
    // Both fail at their first step, so they finish in one pass of the
    // driver. The first completion drops the other and starts a transfer
    // on a new handle, as a capture job does when one picture's end leads it
    // to give up another and start the next: the new handle may well get the
    // freed one's address, and must not get its result.
    CURL *handles[2] = { failingHandle(), failingHandle() };
    CURL *replacement = nullptr;
    bool reused = false;
    int completions = 0;
    int replacementDone = -1;
    for (int i = 0; i < 2; ++i) {
        QVERIFY(driver.add(handles[i], [&, i](int) {
            ++completions;
            CURL *&other = handles[1 - i];
            driver.remove(other);
            CURL *gone = other;
            curl_easy_cleanup(other);
            other = nullptr;
            replacement = curl_easy_init();
            reused = replacement == gone;
            curl_easy_setopt(replacement, CURLOPT_URL, silentUrl.constData());
            driver.add(replacement, [&](int code) { replacementDone = code; });
        }));
    }

    QTRY_COMPARE_WITH_TIMEOUT(server.requestTargets().size(), 1, WaitMs);
    QCOMPARE(completions, 1);
    QCOMPARE(replacementDone, -1);
    QCOMPARE(driver.transferCount(), 1);
    if (!reused)
        qInfo("The new handle got another address this time: the case was not reached.");

    driver.remove(replacement);
    curl_easy_cleanup(replacement);
    for (CURL *easy : handles)
        curl_easy_cleanup(easy);
}

QTEST_GUILESS_MAIN(TestCurlMultiDriver)
#include "tst_curlmultidriver.moc"
