/*
 * Drives PictureFile through its whole course: open() for a temporary, write() for the pieces,
 * commit() to put the result under the picture's name. Each test runs with an unnamed and with a
 * named temporary, by the global rows of initTestCase_data(), and has a fresh folder from init().
 * The tests look at what is left in that folder: the picture whole, or the folder as it was
 * before, and no temporary beside it. Refused names and a full disk are simulated through
 * RefusedNames and FileSizeLimit.
 */
#include "filesizelimit.h"
#include "jpegfixture.h"
#include "runtesting.h"
#include "picturefile.h"
#include "refusednames.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <numeric>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Gives 0 when stat() fails, which no row of permissions_data() expects, so a missing file cannot
// pass for a right mode. stat() follows links: the mode is that of the target.
mode_t modeOf(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Asks by trying, since not each file system knows O_TMPFILE. The file opened has no name, so
// closing it leaves nothing behind in the folder.
bool folderTakesUnnamedFiles(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The picture with that many 64 KiB application segments put into its header.
QByteArray withSegments(const QByteArray &jpeg, int segments)
{
    // Marker FF E1, then the length FF FF. The length counts its own two bytes, so 65535 - 2 =
    // 65533 bytes of filler follow, and one segment adds 65537 bytes to the file.
    QByteArray segment("\xff\xe1\xff\xff", 4);
    segment += QByteArray(0xffff - 2, 'a');
    QByteArray out = jpeg.left(2);
    for (int i = 0; i < segments; ++i)
        out += segment;
    return out + jpeg.mid(2);
}

// Sets the process's umask for one scope. umask() tells the old mask only by setting a new one,
// and the destructor puts it back even where a failed QVERIFY leaves the test early; otherwise the
// mask would reach the tests after it.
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
    void initTestCase_data();
    void init();
    void cleanup();

    void permissions_data();
    void permissions();
    void symbolicLinkStays();
    void linkInASharedFolder_data();
    void linkInASharedFolder();
    void savesEveryNameTheFileSystemTakes_data();
    void savesEveryNameTheFileSystemTakes();
    void failureKeepsTheFolderAsItWas_data();
    void failureKeepsTheFolderAsItWas();
    void tellsWhetherItReplacedAnotherPicture_data();
    void tellsWhetherItReplacedAnotherPicture();
    void nameTooLongWaitsForAnother_data();
    void nameTooLongWaitsForAnother();
    void nothingShowsUntilCommitted_data();
    void nothingShowsUntilCommitted();
    void bytesAreSavedAsTheyCame_data();
    void bytesAreSavedAsTheyCame();
    void fullDiskFailsTheSave();

private:
    bool save(const QString &path, const QByteArray &bytes, QString *reason) const;

    // Made by init() and deleted by cleanup() for each row; deleting it removes the folder with
    // all a test left there.
    QTemporaryDir *m_dir = nullptr;
};

// QTest combines these global rows with each test's own: the four rows of permissions_data() make
// eight runs.
void TestPictureFile::initTestCase_data()
{
    QTest::addColumn<PictureFile::Temporary>("temporary");
    QTest::newRow("unnamed temporary") << PictureFile::Temporary::Unnamed;
    QTest::newRow("named temporary") << PictureFile::Temporary::Named;
}

bool TestPictureFile::save(const QString &path, const QByteArray &bytes, QString *reason) const
{
    QFETCH_GLOBAL(PictureFile::Temporary, temporary);
    PictureFile file(path, temporary);
    // The first step that fails ends the chain, and errorString() is read either way. The file is
    // destroyed on return, so callers look at the folder after its destructor has run.
    const bool saved = file.open() && file.write(bytes) && file.commit();
    *reason = file.errorString();
    return saved;
}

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

    // A new file gets 0666 less the umask: without 022 that is 0644, without 077 it is 0600. A
    // replaced file hands on its own mode, whatever the umask.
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
        QVERIFY(writeFile(path, "before"));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)), 0);
    }

    // More than one write's worth, so the loop over short writes is used too.
    QByteArray picture(3 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < picture.size(); ++i)
        picture[i] = char(i * 7);

    // Set only now, so that it bears on the save and not on the file made before.
    Umask mask{ mode_t(umask) };
    QString reason;
    QVERIFY2(save(path, picture, &reason), qPrintable(reason));
    QCOMPARE(fileBytes(path), picture);
    QCOMPARE(int(modeOf(path)), expectedMode);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{ u"a.jpg"_s });
}

void TestPictureFile::symbolicLinkStays()
{
    QDir folder(m_dir->path());
    QVERIFY(folder.mkdir(u"elsewhere"_s));
    const QString real = folder.filePath(u"elsewhere/real.jpg"_s);
    QVERIFY(writeFile(real, QByteArray()));
    const QString link = folder.filePath(u"a.jpg"_s);
    QVERIFY(QFile::link(real, link));

    QString reason;
    QVERIFY2(save(link, "picture", &reason), qPrintable(reason));
    // A save that renamed its temporary over the link would leave a plain file here, and the real
    // one empty as it was made.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(fileBytes(real), QByteArray("picture"));
}

// In a sticky folder that everyone may write to, another user's link is not followed: the picture
// takes the link's place and the target keeps its bytes. One's own link there, and another user's
// link in a folder without the sticky bit, lead to their target as usual.
void TestPictureFile::linkInASharedFolder_data()
{
    QTest::addColumn<bool>("sticky");        // the folder is sticky and everyone may write to it
    QTest::addColumn<bool>("othersLink");    // the link belongs to another user
    QTest::addColumn<bool>("followed");

    QTest::newRow("own link in a shared folder") << true << false << true;
    QTest::newRow("another user's link in a shared folder") << true << true << false;
    QTest::newRow("another user's link in a folder of one's own") << false << true << true;
}

void TestPictureFile::linkInASharedFolder()
{
    QFETCH(bool, sticky);
    QFETCH(bool, othersLink);
    QFETCH(bool, followed);

    QDir top(m_dir->path());
    QVERIFY(top.mkdir(u"shared"_s));
    const QString shared = top.filePath(u"shared"_s);
    // By chmod() and not at mkdir(), where the umask would take bits away. Both modes let everyone
    // write; the sticky bit alone tells them apart.
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), sticky ? 01777 : 0777), 0);
    const QString own = top.filePath(u"profile"_s);   // a file of the user's that a link points at
    QVERIFY(writeFile(own, "the user's own file"));
    const QString link = shared + u"/a.jpg"_s;
    QVERIFY(QFile::link(own, link));
    if (othersLink) {
        if (::geteuid() != 0)
            QSKIP("Only root can give a link to another user");
        // lchown() gives away the link itself, where chown() would follow it to the target. The
        // test runs as root here, so 65534 is another user.
        QCOMPARE(::lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
    }

    QString reason;
    QVERIFY2(save(link, "picture", &reason), qPrintable(reason));
    if (followed) {
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(fileBytes(own), QByteArray("picture"));
    } else {
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(fileBytes(link), QByteArray("picture"));
        QCOMPARE(fileBytes(own), QByteArray("the user's own file"));
    }
    QCOMPARE(entriesOf(shared), QStringList(u"a.jpg"_s));
}

void TestPictureFile::savesEveryNameTheFileSystemTakes_data()
{
    QTest::addColumn<int>("bytes");
    // The temporary file must not need room beside the name.
    QTest::newRow("248 bytes") << 248;
    QTest::newRow("249 bytes") << 249;
    QTest::newRow("255 bytes") << 255;
}

void TestPictureFile::savesEveryNameTheFileSystemTakes()
{
    QFETCH(int, bytes);
    // pathconf() gives -1 where it has no limit to tell, and the row is then skipped as well.
    if (::pathconf(QFile::encodeName(m_dir->path()).constData(), _PC_NAME_MAX) < bytes)
        QSKIP("The temporary folder's file system takes shorter names");
    const QString name = QString(bytes - 4, u'n') + u".jpg"_s;
    const QString path = m_dir->filePath(name);
    QVERIFY(writeFile(path, QByteArray()));

    QString reason;
    QVERIFY2(save(path, "picture", &reason), qPrintable(reason));
    QCOMPARE(entriesOf(m_dir->path()), QStringList(name));
    QCOMPARE(fileBytes(path), QByteArray("picture"));
}

void TestPictureFile::failureKeepsTheFolderAsItWas_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("refusal");     // the error FAT's refusal of the name gives, or 0
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("nameOnly");   // another name would save

    // Fails whatever the name, since the folder itself is missing; the row below fails for its
    // name alone.
    QTest::newRow("missing folder") << u"missing/a.jpg"_s << 0 << u"No such file or directory"_s << false;
    QTest::newRow("name taken by a folder") << u"folder.jpg"_s << 0 << u"Is a directory"_s << true;
    // FAT and exFAT take no "?" in a name: only at the rename, the temporary file has none.
    QTest::newRow("character FAT refuses") << u"image.php?id=5&f=a.jpg"_s << EINVAL << u"Invalid argument"_s << true;
    QTest::newRow("encoding FAT refuses") << u"image.php?id=5&f=a.jpg"_s << EILSEQ
                                          << u"Invalid or incomplete multibyte or wide character"_s << true;
}

void TestPictureFile::failureKeepsTheFolderAsItWas()
{
    QFETCH_GLOBAL(PictureFile::Temporary, temporary);
    QFETCH(QString, name);
    QFETCH(int, refusal);
    QFETCH(QString, reason);
    QFETCH(bool, nameOnly);

    QDir folder(m_dir->path());
    QVERIFY(folder.mkdir(u"folder.jpg"_s));
    const QStringList before = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    PictureFile file(folder.filePath(name), temporary);
    const RefusedNames fat(refusal);
    QVERIFY(!(file.open() && file.write("picture") && file.commit()));
    QCOMPARE(file.errorString(), reason);
    QCOMPARE(file.failedForThisNameOnly(), nameOnly);
    // The PictureFile still exists at this point: no temporary may show even now, before the
    // destructor has run.
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QVERIFY(QFileInfo(folder.filePath(u"folder.jpg"_s)).isDir());
}

void TestPictureFile::tellsWhetherItReplacedAnotherPicture_data()
{
    QTest::addColumn<QByteArray>("there");   // under the name before the save: nothing, "link", or these bytes
    QTest::addColumn<bool>("other");

    const QByteArray picture = withSegments(makeJpeg(), 3);   // longer than one piece compared
    QByteArray oneByteElse = picture;
    // Near the very end, so that a comparison which stopped after the first piece would take the
    // two for the same.
    oneByteElse[oneByteElse.size() - 3] = 'x';
    QTest::newRow("nothing") << QByteArray() << false;
    QTest::newRow("the same picture") << picture << false;
    QTest::newRow("the same size, one byte else") << oneByteElse << true;
    QTest::newRow("another size") << picture.chopped(1) << true;
    // The word is a sign to the test, not the file's content. The link leads to an equal picture,
    // so following it finds nothing else replaced.
    QTest::newRow("a link to the same picture") << QByteArray("link") << false;
}

void TestPictureFile::tellsWhetherItReplacedAnotherPicture()
{
    QFETCH_GLOBAL(PictureFile::Temporary, temporary);
    QFETCH(QByteArray, there);
    QFETCH(bool, other);
    const QByteArray picture = withSegments(makeJpeg(), 3);
    const QString path = m_dir->filePath(u"p.jpg"_s);
    if (there == "link") {
        QVERIFY(writeFile(m_dir->filePath(u"elsewhere.jpg"_s), picture));
        QVERIFY(QFile::link(u"elsewhere.jpg"_s, path));
    } else if (!there.isEmpty()) {
        QVERIFY(writeFile(path, there));
    }

    PictureFile file(path, temporary);
    QVERIFY(file.open() && file.write(picture) && file.commit());
    QCOMPARE(file.replacedOther(), other);
    QCOMPARE(fileBytes(path), picture);
}

void TestPictureFile::nameTooLongWaitsForAnother_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pathBytes");    // of the whole path, with folders made to fill it; 0: in the test's own
    QTest::addColumn<QString>("another");  // a name to commit under then, if any

    const QString tooLong = QString(300, u'n') + u".jpg"_s;
    QTest::newRow("a name too long, then a shorter one") << tooLong << 0 << u"short.jpg"_s;
    QTest::newRow("a name too long, and no other") << tooLong << 0 << QString();
    // Each part of the path fits, and the temporary file's, but not the
    // whole: shortening the name is no cure for the pictures to come.
    QTest::newRow("a path too long as a whole") << QString(200, u'n') << PATH_MAX + 20 << QString();
}

void TestPictureFile::nameTooLongWaitsForAnother()
{
    QFETCH_GLOBAL(PictureFile::Temporary, temporary);
    QFETCH(QString, name);
    QFETCH(int, pathBytes);
    QFETCH(QString, another);

    QString folder = m_dir->path();
    // Adds folders of at most 200 characters until the path has pathBytes. The 2 stands for the
    // slashes before the new folder and before the name. With 4116 wanted, a folder of 3800 and a
    // name of 200, the last part gets 4116 - 3800 - 200 - 2 = 114. If only one character is
    // missing, qBound still gives 1, as a part cannot be empty, and the path ends one longer.
    while (pathBytes > 0 && folder.size() + 1 + name.size() < pathBytes)
        folder += u'/' + QString(qBound(qsizetype(1), pathBytes - folder.size() - name.size() - 2, qsizetype(200)), u'd');
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + u'/' + name;
    // PATH_MAX counts the closing null, so a path of exactly PATH_MAX characters is already too
    // long.
    QCOMPARE(path.size() >= PATH_MAX, pathBytes > 0);
    const QStringList before = entriesOf(folder);
    {
        PictureFile file(path, temporary);
        QVERIFY(file.open() && file.write("picture"));
        QVERIFY(!file.commit());
        QCOMPARE(file.errorString(), u"File name too long"_s);
        // Only a shorter name can tell whether the name alone is at fault.
        QCOMPARE(file.failedForThisNameOnly(), false);
        QCOMPARE(file.nameTooLong(), pathBytes == 0);
        if (!another.isEmpty()) {
            // The bytes are not given to write() again: what was written outlives the failed
            // commit(), and commitAs() puts it under the other name.
            QVERIFY2(file.commitAs(folder + u'/' + another), qPrintable(file.errorString()));
            QCOMPARE(entriesOf(folder), before + QStringList(another));
            QCOMPARE(fileBytes(folder + u'/' + another), QByteArray("picture"));
            return;
        }
    }   // not committed
    QCOMPARE(entriesOf(folder), before);
}

void TestPictureFile::nothingShowsUntilCommitted_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readsAsJpeg");

    const QByteArray jpeg = makeJpeg(64, 64);
    QTest::newRow("picture") << jpeg << true;
    QTest::newRow("picture longer than the part read")
            << jpeg + QByteArray(2 * PictureFile::HeaderLimit, 'x') << true;
    // The header check reads a bounded start: a header that does not end
    // within it is no picture, however the file is read.
    QTest::newRow("header just inside the part read") << withSegments(jpeg, 7) << true;
    // Seven segments make 458,759 bytes and nine make 589,833, so HeaderLimit has to lie between
    // the two for both rows to hold.
    QTest::newRow("header longer than the part read") << withSegments(jpeg, 9) << false;
    QTest::newRow("picture cut after its header") << jpeg.left(jpeg.size() - 10) << true;
    QTest::newRow("page") << QByteArray("<html>not a picture</html>") << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void TestPictureFile::nothingShowsUntilCommitted()
{
    QFETCH_GLOBAL(PictureFile::Temporary, temporary);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readsAsJpeg);

    const QString path = m_dir->filePath(u"a.jpg"_s);
    QVERIFY(writeFile(path, "the picture from before"));
    const QStringList before = entriesOf(m_dir->path());

    {
        PictureFile file(path, temporary);
        QVERIFY(file.open());
        // In pieces, as a download brings them.
        for (qsizetype at = 0; at < bytes.size(); at += 100)
            QVERIFY(file.write(QByteArrayView(bytes).sliced(at, qMin<qsizetype>(100, bytes.size() - at))));
        QCOMPARE(file.readsAsJpeg(), readsAsJpeg);
        // Elsewhere the temporary has a name and may show in the folder while it is written, so
        // only this case can ask for an unchanged list.
        if (temporary == PictureFile::Temporary::Unnamed && folderTakesUnnamedFiles(m_dir->path()))
            QCOMPARE(entriesOf(m_dir->path()), before);
        QCOMPARE(fileBytes(path), QByteArray("the picture from before"));
    }   // not committed

    QCOMPARE(entriesOf(m_dir->path()), before);
    QCOMPARE(fileBytes(path), QByteArray("the picture from before"));
}

void TestPictureFile::bytesAreSavedAsTheyCame_data()
{
    QTest::addColumn<QList<int>>("pieces");   // their sizes, in the order they come

    constexpr int KiB = 1024;
    QTest::newRow("libcurl's pieces") << QList<int>(70, 16 * KiB) + QList<int>{5};
    // The small pieces before a large one must reach the file ahead of it, and those after it
    // behind, whichever way each is written.
    QTest::newRow("a piece larger than all gathered")
            << QList<int>{100, 3, 2048 * KiB, 7, 16 * KiB, 1024 * KiB};
    QTest::newRow("byte by byte, then one large piece") << QList<int>(3000, 1) + QList<int>{600 * KiB};
    QTest::newRow("one small piece") << QList<int>{10};
}

void TestPictureFile::bytesAreSavedAsTheyCame()
{
    QFETCH_GLOBAL(PictureFile::Temporary, temporary);
    QFETCH(QList<int>, pieces);

    QByteArray bytes(std::accumulate(pieces.cbegin(), pieces.cend(), 0), Qt::Uninitialized);
    // Random bytes show a piece lost, doubled or swapped, and the fixed seed makes them the same
    // in each run. Whole groups of four are filled: of 10 bytes, the first 8. What the rest hold
    // does not matter, as the file is compared with this same buffer.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    const QString path = m_dir->filePath(u"a.jpg"_s);

    PictureFile file(path, temporary);
    QVERIFY(file.open());
    qsizetype at = 0;
    for (int piece : pieces) {
        QVERIFY(file.write(QByteArrayView(bytes).sliced(at, piece)));
        at += piece;
    }
    QCOMPARE(file.size(), bytes.size());
    QVERIFY(file.commit());
    QVERIFY(fileBytes(path) == bytes);
}

void TestPictureFile::fullDiskFailsTheSave()
{
    QFETCH_GLOBAL(PictureFile::Temporary, temporary);

    const QString path = m_dir->filePath(u"a.jpg"_s);
    QVERIFY(writeFile(path, "the picture from before"));
    const QStringList before = entriesOf(m_dir->path());

    PictureFile file(path, temporary);
    QVERIFY(file.open());
    // Pieces small enough to be gathered: the disk refuses them only when
    // they are written out, and the save must fail all the same.
    FileSizeLimit disk;
    // Six pieces of 16 KiB make 96 KiB, 32 over the limit. The results of write() are not looked
    // at, since the refusal may come at one of them or at commit().
    disk.set(64 * 1024);
    for (int i = 0; i < 6; ++i)
        file.write(QByteArray(16 * 1024, 'x'));
    const bool committed = file.commit();
    // Lifted before the checks, so that they do not run under the limit.
    disk.lift();

    QVERIFY(!committed);
    QCOMPARE(file.errorString(), u"File too large"_s);
    QCOMPARE(entriesOf(m_dir->path()), before);
    QCOMPARE(fileBytes(path), QByteArray("the picture from before"));
}

QTEST_GUILESS_MAIN(TestPictureFile)
#include "tst_picturefile.moc"
