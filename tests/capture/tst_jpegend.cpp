// Whether a picture's data reaches its end marker, as its bytes come in
// pieces of any size: the real pictures of the fuzz corpus (restart
// markers, Exif and a comment, progressive, arithmetic coding, CMYK) and
// every shorter start of each.

#include "jpegend.h"

#include <QDir>
#include <QFile>
#include <QTest>

class TestJpegEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endIsReachedOnlyByTheWholePicture_data();
    void endIsReachedOnlyByTheWholePicture();
};

namespace {

bool reachesEnd(const QByteArray &bytes, qsizetype piece)
{
    JpegEnd end;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        end.feed(QByteArrayView(bytes.constData() + at, qMin(piece, bytes.size() - at)));
    return end.reached();
}

} // namespace

void TestJpegEnd::endIsReachedOnlyByTheWholePicture_data()
{
    QTest::addColumn<QByteArray>("picture");
    const QDir corpus(QStringLiteral(TESSAVO_JPEG_CORPUS));
    const QStringList names = corpus.entryList({ QStringLiteral("*.jpg") }, QDir::Files, QDir::Name);
    QVERIFY(names.size() >= 7);
    for (const QString &name : names) {
        QFile file(corpus.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << file.readAll();
    }
}

void TestJpegEnd::endIsReachedOnlyByTheWholePicture()
{
    QFETCH(QByteArray, picture);
    QVERIFY(picture.endsWith("\xFF\xD9"));
    for (const qsizetype piece : { 1, 2, 3, 5, 64, 100000 }) {
        QVERIFY2(reachesEnd(picture, piece), qPrintable(QStringLiteral("in pieces of %1").arg(piece)));
        // What cameras append after it changes nothing.
        QVERIFY(reachesEnd(picture + QByteArray(50, '\xFF') + picture.left(40), piece));
    }
    for (qsizetype size = 0; size < picture.size(); ++size)
        QVERIFY2(!reachesEnd(picture.left(size), 1), qPrintable(QStringLiteral("its first %1 bytes").arg(size)));
}

QTEST_APPLESS_MAIN(TestJpegEnd)
#include "tst_jpegend.moc"
