/*
 * Checks, by tables of input and expected result, how a picture's address becomes a file name and
 * whether bytes begin as a JPEG. hasJpegSuffix() judges the ending of an address,
 * pictureFileName() takes separators out of it, and fittedFileName() shortens the result to a
 * limit in bytes. A shortened name must pass the suffix test again. readsAsJpegHeader() stands
 * apart and looks at bytes only. The tests share no state, so their order does not matter.
 */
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
    void fittedName_data();
    void fittedName();
    void fittedNameStaysTheSameFromVersionToVersion();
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
    // Only the last letters count: no dot has to stand before them, and the address is not parsed,
    // so a query after .jpg makes it fail below.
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

    // Colons, slashes and backslashes go, and the rest stays: percent escapes are not decoded, and
    // dots are kept as part of one name with no slash left in it.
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

void TestPictureName::fittedName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ending");   // what a shortened name ends with

    // Fills up with n until the name has the bytes asked for: 256 with .jpg is 252 letters and 4
    // more.
    const auto ofBytes = [](qsizetype bytes, const QString &ending) {
        return QString(bytes - ending.toUtf8().size(), u'n') + ending;
    };
    QTest::newRow("254 bytes") << ofBytes(254, u".jpg"_s) << u".jpg"_s;
    QTest::newRow("255 bytes") << ofBytes(255, u".jpg"_s) << u".jpg"_s;
    // The first length to be shortened; 255 is still returned as it came.
    QTest::newRow("256 bytes") << ofBytes(256, u".jpg"_s) << u".jpg"_s;
    QTest::newRow("100,000 characters") << ofBytes(100000, u".jpeg"_s) << u".jpeg"_s;
    QTest::newRow("ending .JPG") << ofBytes(400, u".JPG"_s) << u".JPG"_s;
    // Without a dot right before it, the ending kept is the bare jpg, in the case it was written;
    // so too where a dot stands farther back.
    QTest::newRow("no dot") << ofBytes(400, u"photojpg"_s) << u"jpg"_s;
    QTest::newRow("dot far back") << ofBytes(400, u".dir/photoJPEG"_s).remove(u'/') << u"JPEG"_s;
    // Two bytes and three bytes a character, and a four-byte one (a surrogate
    // pair): wherever the cut falls, no character is split.
    QTest::newRow("two-byte characters") << QString(200, u'\u00e9') + u".jpg"_s << u".jpg"_s;
    QTest::newRow("three-byte characters") << QString(100, u'\u732b') + u".jpg"_s << u".jpg"_s;
    QTest::newRow("three-byte, cut one later") << u"n"_s + QString(100, u'\u732b') + u".jpg"_s << u".jpg"_s;
    // QString(80, ...) repeats one UTF-16 unit and this character needs two, so an x holds each
    // place first. The name has 80 * 4 + 4 = 324 bytes.
    QTest::newRow("four-byte characters") << QString(80, u'x').replace(u"x"_s, u"\U0001F600"_s) + u".jpg"_s
                                          << u".jpg"_s;
}

void TestPictureName::fittedName()
{
    QFETCH(QString, name);
    QFETCH(QString, ending);
    constexpr qsizetype Limit = 255;

    const QString fitted = fittedFileName(name, Limit);
    const QByteArray bytes = fitted.toUtf8();
    QVERIFY(bytes.size() <= Limit);
    // Half a surrogate pair has no UTF-8 form and would not come back the same.
    QCOMPARE(QString::fromUtf8(bytes), fitted);   // whole characters only
    QVERIFY(!fitted.contains(QChar::ReplacementCharacter));
    QCOMPARE(fittedFileName(name, Limit), fitted);

    if (name.toUtf8().size() <= Limit) {
        QCOMPARE(fitted, name);
        return;
    }
    QVERIFY2(fitted.endsWith(ending), qPrintable(fitted.right(40)));
    QVERIFY(hasJpegSuffix(fitted));
    // The start stays, so it sorts beside its siblings, and nearly all the room is used.
    const qsizetype tilde = fitted.lastIndexOf(u'~');
    QVERIFY(tilde > 0);
    QVERIFY(name.startsWith(fitted.left(tilde)));
    // That is 252 to 255 bytes: the cut gives up at most 3, when a four-byte character does not
    // fit whole. With 234 bytes left for the start, 58 such characters take 232, and the name has
    // 253.
    QVERIFY(bytes.size() > Limit - 4);
    // A name that differs only after the cut gets another digest.
    QString other = name;
    // Put right before the ending, beyond the cut, so the start stays equal and only the digest
    // can differ.
    other.insert(name.size() - ending.size(), u'z');
    const QString otherFitted = fittedFileName(other, Limit);
    QCOMPARE(otherFitted.left(tilde), fitted.left(tilde));
    QVERIFY(otherFitted != fitted);
}

void TestPictureName::fittedNameStaysTheSameFromVersionToVersion()
{
    // The README's example. A later version that shortened it otherwise
    // would save the same picture twice under two names.
    const QString address = u"https://img.example.com/resize/width=800,quality=80/https%3A%2F%2Fnews.example.org"
                            "%2Fcontent%2Fuploads%2F2026%2F12%2Fharbour-at-dawn-with-fishing-boats-returning-after-"
                            "the-winter-storm-photographed-from-the-old-lighthouse-on-the-north-pier-by-our-staff-"
                            "photographer.jpg"_s;
    // The result is written out and not computed, which pins the removed characters, the cut and
    // the digest at once: 234 bytes of the start, a tilde, 16 digits and .jpg make 255.
    QCOMPARE(fittedFileName(pictureFileName(address), 255),
             u"httpsimg.example.comresizewidth=800,quality=80https%3A%2F%2Fnews.example.org%2Fcontent%2Fuploads"
             "%2F2026%2F12%2Fharbour-at-dawn-with-fishing-boats-returning-after-the-winter-storm-photographed-"
             "from-the-old-lighthouse-on-the-north-pier-~7369324c66a72eb1.jpg"_s);
}

void TestPictureName::jpegHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("reads");

    const QByteArray jpeg = makeJpeg(32, 24);
    const qsizetype scanStart = jpeg.indexOf("\xff\xda");
    QVERIFY(scanStart > 0);

    QTest::newRow("whole picture") << jpeg << true;
    // The scan header of a three-component picture takes 14 bytes with its marker, so 20 reach
    // into the data.
    QTest::newRow("cut after the scan header") << jpeg.left(scanStart + 20) << true;
    QTest::newRow("cut before the first scan") << jpeg.left(scanStart) << false;
    QTest::newRow("start of image only") << QByteArray("\xff\xd8", 2) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("html") << QByteArray("<html><body>Not found</body></html>") << false;
    // The length is given because the bytes hold nulls: without it the array would end after the
    // first 8.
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
