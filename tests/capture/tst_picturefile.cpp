#include "picturefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

mode_t modeOf(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class Umask
{
public:
    explicit Umask(mode_t mask) : m_previous(::umask(mask)) { }
    ~Umask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

} // namespace

class TestPictureFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void permissions_data();
    void permissions();
    void symbolicLinkStays();
    void failureKeepsTheFolderAsItWas_data();
    void failureKeepsTheFolderAsItWas();

private:
    QTemporaryDir *m_dir = nullptr;
};

void TestPictureFile::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
}

void TestPictureFile::cleanup()
{
    delete m_dir;
}

void TestPictureFile::permissions_data()
{
    QTest::addColumn<int>("existingMode");   // -1: no file of that name yet
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("expectedMode");

    QTest::newRow("new, usual umask") << -1 << 022 << 0644;
    QTest::newRow("new, private umask") << -1 << 077 << 0600;
    QTest::newRow("replaces a private file") << 0600 << 022 << 0600;
    QTest::newRow("replaces a read-only file") << 0444 << 022 << 0444;
}

void TestPictureFile::permissions()
{
    QFETCH(int, existingMode);
    QFETCH(int, umask);
    QFETCH(int, expectedMode);

    const QString path = m_dir->filePath(u"a.jpg"_s);
    if (existingMode >= 0) {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("before");
        earlier.close();
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)), 0);
    }

    // More than one write's worth, so the loop over short writes is used too.
    QByteArray picture(3 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < picture.size(); ++i)
        picture[i] = char(i * 7);

    Umask mask{ mode_t(umask) };
    QString reason;
    QVERIFY2(writePictureFile(path, picture, &reason), qPrintable(reason));
    QCOMPARE(readFile(path), picture);
    QCOMPARE(int(modeOf(path)), expectedMode);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{ u"a.jpg"_s });
}

void TestPictureFile::symbolicLinkStays()
{
    QDir folder(m_dir->path());
    QVERIFY(folder.mkdir(u"elsewhere"_s));
    const QString real = folder.filePath(u"elsewhere/real.jpg"_s);
    QVERIFY(QFile(real).open(QIODevice::WriteOnly));
    const QString link = folder.filePath(u"a.jpg"_s);
    QVERIFY(QFile::link(real, link));

    QString reason;
    QVERIFY2(writePictureFile(link, "picture", &reason), qPrintable(reason));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(real), QByteArray("picture"));
}

void TestPictureFile::failureKeepsTheFolderAsItWas_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing folder") << u"missing/a.jpg"_s << u"No such file or directory"_s;
    QTest::newRow("name taken by a folder") << u"folder.jpg"_s << u"Is a directory"_s;
    QTest::newRow("name too long") << QString(300, u'n') << u"File name too long"_s;
}

void TestPictureFile::failureKeepsTheFolderAsItWas()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);

    QDir folder(m_dir->path());
    QVERIFY(folder.mkdir(u"folder.jpg"_s));
    const QStringList before = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    QString error;
    QVERIFY(!writePictureFile(folder.filePath(name), "picture", &error));
    QCOMPARE(error, reason);
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QVERIFY(QFileInfo(folder.filePath(u"folder.jpg"_s)).isDir());
}

QTEST_GUILESS_MAIN(TestPictureFile)
#include "tst_picturefile.moc"
