/*
 * Checks the thumbnails jpegThumbnail() makes for a box of 160 x 160. Each _data function builds
 * the bytes of JPEG files, and its partner writes them to p.jpg in a temporary folder of its own,
 * so no row sees another's file. One test compares size and pixels with Qt's own reader; two want
 * a null image, for broken input and for input too costly to decode. The last sets the other bound
 * of the budgets: what a camera delivers must still give a thumbnail.
 */
#include "jpegfixture.h"
#include "jpegthumbnail.h"
#include "runtesting.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Red across, green down, over the whole picture: any part of it shows
// where it came from.
QByteArray gradientJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(255 * x / width, 255 * y / height, 128));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// Over every channel of every pixel, of two images of one size.
double meanDifference(const QImage &a, const QImage &b)
{
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        // Both images must be RGB888 and of one size. Rows are taken by constScanLine() because
        // QImage pads them to four bytes: 106 pixels are 318 bytes, and the next row starts at
        // 320.
        const uchar *p = a.constScanLine(y);
        const uchar *q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 3; ++x)
            sum += qAbs(int(p[x]) - int(q[x]));
    }
    return double(sum) / (a.width() * a.height() * 3);
}

} // namespace

class TestJpegThumbnail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fitsTheBoxKeepingItsProportions_data();
    void fitsTheBoxKeepingItsProportions();
    void whatIsNoPictureGivesNone_data();
    void whatIsNoPictureGivesNone();
    void whatCostsTooMuchGivesNone_data();
    void whatCostsTooMuchGivesNone();
    void aCameraPhotoIsWithinTheBudgets_data();
    void aCameraPhotoIsWithinTheBudgets();
};

void TestJpegThumbnail::fitsTheBoxKeepingItsProportions_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QSize>("size");
    QTest::newRow("wide, eight times the box") << gradientJpeg(2560, 1280) << QSize(160, 80);
    QTest::newRow("tall, a little over the box") << gradientJpeg(150, 300) << QSize(80, 160);
    QTest::newRow("square") << gradientJpeg(1000, 1000) << QSize(160, 160);
    QTest::newRow("smaller than the box: as it is") << gradientJpeg(100, 40) << QSize(100, 40);
    // No size is given: the invalid QSize makes the test skip that one comparison, and the limits
    // of the box still hold.
    QTest::newRow("CMYK") << fileBytes(QStringLiteral(TESSAVO_CMYK_JPEG)) << QSize();
    // 800 * 160 / 1200 is 106.67, and the height is cut to 106, not rounded.
    QTest::newRow("progressive") << makeProgressiveJpeg(QImage::fromData(gradientJpeg(1200, 800))) << QSize(160, 106);
}

void TestJpegThumbnail::fitsTheBoxKeepingItsProportions()
{
    QFETCH(QByteArray, picture);
    QFETCH(QSize, size);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"p.jpg"_s);
    QVERIFY(writeFile(path, picture));
    const QImage thumbnail = jpegThumbnail(path, QSize(160, 160));
    QVERIFY(!thumbnail.isNull());
    QVERIFY(thumbnail.width() <= 160 && thumbnail.height() <= 160);
    if (size.isValid())
        QCOMPARE(thumbnail.size(), size);
    // The picture itself: as Qt's own reader shows it, made as small.
    const QImage whole = QImage::fromData(picture).convertToFormat(QImage::Format_RGB888);
    QVERIFY(!whole.isNull());
    // Stretched to exactly the thumbnail's size, since meanDifference() reads both images by the
    // measures of the first.
    const QImage expected = whole.scaled(thumbnail.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The scalers may differ a little. A gradient shown mirrored would be off by about 127 in one
    // channel of three, a mean of some 42.
    QVERIFY(meanDifference(thumbnail.convertToFormat(QImage::Format_RGB888), expected) < 6);
}

void TestJpegThumbnail::whatIsNoPictureGivesNone_data()
{
    QTest::addColumn<QByteArray>("bytes");   // empty: no file at all
    QTest::newRow("no file") << QByteArray();
    QTest::newRow("not a picture") << QByteArray("<html>a page</html>");
    QTest::newRow("a header alone") << makeJpeg(64, 64).left(300);
    // Fails only once every row is decoded: what was made for the rows must
    // be given back then too (the sanitizer build's leak check sees it).
    const QByteArray secondScan = withSecondScan(makeJpeg(200, 40));
    // An empty array means no file to the test, which gives a null image as well: the row would
    // pass without trying a second scan.
    QVERIFY(!secondScan.isEmpty());
    QTest::newRow("a second scan after the whole picture") << secondScan;
}

void TestJpegThumbnail::whatIsNoPictureGivesNone()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"p.jpg"_s);
    if (!bytes.isEmpty())
        QVERIFY(writeFile(path, bytes));
    QVERIFY(jpegThumbnail(path, QSize(160, 160)).isNull());
}

void TestJpegThumbnail::whatCostsTooMuchGivesNone_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A few hundred bytes each, that would take seconds or hundreds of megabytes.
    QTest::newRow("declares 65000 x 65000") << withDeclaredSize(makeJpeg(16, 16), 65000, 65000);
    // 144 million pixels at 3 bytes each make the 432 MB; the progressive camera photo below, at
    // 24 million, needs 72 MB and must pass, so the budget lies between.
    QTest::newRow("progressive, declares 12000 x 12000: 432 MB of coefficients")
            << withDeclaredSize(makeProgressiveJpeg(QImage::fromData(makeJpeg(64, 64))), 12000, 12000);
    QTest::newRow("progressive in 190 scans") << makeProgressiveJpeg(QImage::fromData(gradientJpeg(64, 64)), 190);
}

void TestJpegThumbnail::whatCostsTooMuchGivesNone()
{
    QFETCH(QByteArray, bytes);
    // An empty file would give no thumbnail either, and so hide a fixture that could not be made.
    QVERIFY(!bytes.isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath(u"p.jpg"_s);
    QVERIFY(writeFile(path, bytes));
    QVERIFY(jpegThumbnail(path, QSize(160, 160)).isNull());
}

void TestJpegThumbnail::aCameraPhotoIsWithinTheBudgets_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The size a camera's photo declares; its data is a small picture's.
    const QByteArray small = makeJpeg(64, 64);
    QTest::newRow("24 MP") << withDeclaredSize(small, 6000, 4000);
    QTest::newRow("24 MP, progressive: 72 MB of coefficients")
            << withDeclaredSize(makeProgressiveJpeg(QImage::fromData(small)), 6000, 4000);
}

void TestJpegThumbnail::aCameraPhotoIsWithinTheBudgets()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"p.jpg"_s);
    QVERIFY(writeFile(path, bytes));
    // The data ends long before 4000 rows are filled, and a thumbnail is wanted all the same.
    QCOMPARE(jpegThumbnail(path, QSize(160, 160)).size(), QSize(160, 106));
}

QTEST_GUILESS_MAIN(TestJpegThumbnail)
#include "tst_jpegthumbnail.moc"
