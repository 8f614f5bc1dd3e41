#include "jpegfixture.h"
#include "jpegheader.h"
#include "picturename.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestPictureName : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void suffix_data();
    void suffix();
    void fileName_data();
    void fileName();
    void jpegHeader_data();
    void jpegHeader();
};

void TestPictureName::suffix_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("passes");

    QTest::newRow(".JPG") << u"http://h/a.JPG"_s << true;
    QTest::newRow(".jpeg") << u"http://h/a.jpeg"_s << true;
    QTest::newRow(".Jpeg") << u"http://h/a.Jpeg"_s << true;
    QTest::newRow(".jPg") << u"http://h/a.jPg"_s << true;
    QTest::newRow("no dot") << u"http://h/photojpg"_s << true;
    QTest::newRow("exactly jpg") << u"jpg"_s << true;
    QTest::newRow("exactly jpeg") << u"JPEG"_s << true;
    QTest::newRow("query after") << u"http://h/a.jpg?size=2"_s << false;
    QTest::newRow("gif") << u"http://h/a.gif"_s << false;
    QTest::newRow("jpe") << u"http://h/a.jpe"_s << false;
    QTest::newRow("trailing slash") << u"http://h/a.jpg/"_s << false;
    QTest::newRow("too short") << u"pg"_s << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("fullwidth letters") << u"http://h/a.\uFF4A\uFF50\uFF47"_s << false;
    // Only a to z are upper-cased: a dotless i or a long s must not pass.
    QTest::newRow("non-ascii look-alike") << u"http://h/a.jp\u0261"_s << false;
}

void TestPictureName::suffix()
{
    QFETCH(QString, address);
    QFETCH(bool, passes);
    QCOMPARE(hasJpegSuffix(address), passes);
}

void TestPictureName::fileName_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");

    QTest::newRow("scheme, host and folders") << u"http://host/dir/name.jpg"_s << u"httphostdirname.jpg"_s;
    QTest::newRow("port") << u"http://host:8080/a.jpg"_s << u"httphost8080a.jpg"_s;
    QTest::newRow("backslashes") << u"http:\\\\host\\a.jpg"_s << u"httphosta.jpg"_s;
    QTest::newRow("dots stay") << u"http://h/../x/..jpg"_s << u"httph..x..jpg"_s;
    QTest::newRow("other characters stay") << u"http://h/a b?c=d&e%20.jpg"_s << u"httpha b?c=d&e%20.jpg"_s;
    QTest::newRow("non-ascii stays") << u"http://h/caf\u00e9.jpg"_s << u"httphcaf\u00e9.jpg"_s;
    QTest::newRow("nothing to remove") << u"jpg"_s << u"jpg"_s;
}

void TestPictureName::fileName()
{
    QFETCH(QString, address);
    QFETCH(QString, name);
    QCOMPARE(pictureFileName(address), name);
}

void TestPictureName::jpegHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("reads");

    const QByteArray jpeg = makeJpeg(32, 24);
    const qsizetype scanStart = jpeg.indexOf("\xff\xda");
    QVERIFY(scanStart > 0);

    QTest::newRow("whole picture") << jpeg << true;
    QTest::newRow("cut after the scan header") << jpeg.left(scanStart + 20) << true;
    QTest::newRow("cut before the first scan") << jpeg.left(scanStart) << false;
    QTest::newRow("start of image only") << QByteArray("\xff\xd8", 2) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("html") << QByteArray("<html><body>Not found</body></html>") << false;
    QTest::newRow("png signature") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << false;
    QTest::newRow("trailing junk kept") << jpeg + QByteArray(100, 'x') << true;
}

void TestPictureName::jpegHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, reads);
    QCOMPARE(readsAsJpegHeader(bytes), reads);
}

QTEST_GUILESS_MAIN(TestPictureName)
#include "tst_picturename.moc"
