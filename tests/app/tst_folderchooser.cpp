/*
 * Checks how TForm1 turns a picked folder into the text of Edit1, through the real dialog. The
 * dialog tests go through browse(), which queues a callback, clicks Button1 and so enters the
 * dialog's event loop; the callback then inspects, accepts or rejects the dialog, and the test
 * reads Edit1 after the click returns. One table test calls withTrailingSeparator() directly,
 * without a window.
 */
#include "guitestmain.h"
#include "unit1.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

class TestFolderChooser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trailingSeparator_data();
    void trailingSeparator();
    void browseAsksForFileSystemFolders();
    void chosenFolderGainsOneSeparator_data();
    void chosenFolderGainsOneSeparator();
    void cancelEmptiesTheFolderBox();

private:
    // Clicks "Browse" and lets `answer` deal with the dialog once it is up.
    void browse(TForm1 &form, const std::function<void(QFileDialog *)> &answer);
};

// The root is the edge case: "/" is already its own separator and must not become "//".
void TestFolderChooser::trailingSeparator_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << u"/tmp/pics"_s << u"/tmp/pics/"_s;
    QTest::newRow("already there") << u"/tmp/pics/"_s << u"/tmp/pics/"_s;
    QTest::newRow("root") << u"/"_s << u"/"_s;
}

void TestFolderChooser::trailingSeparator()
{
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    QCOMPARE(withTrailingSeparator(folder), expected);
}

void TestFolderChooser::browse(TForm1 &form, const std::function<void(QFileDialog *)> &answer)
{
    // A failed check inside the lambda returns from the lambda alone, so this flag tells the outer
    // function whether the dialog was found and answered.
    bool answered = false;
    // The dialog is modal: it is answered from inside its own event loop.
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        answer(dialog);
        answered = true;
    });
    form.Button1->click();
    QVERIFY(answered);
}

void TestFolderChooser::browseAsksForFileSystemFolders()
{
    TForm1 form;
    form.show();
    browse(form, [](QFileDialog *dialog) {
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->labelText(QFileDialog::LookIn), u"Find Folder"_s);
        // The text stands above the folder view, where a person sees it.
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](QLabel *l) {
            return l->isVisible() && l->text() == u"Find Folder"_s;
        }));
        dialog->reject();
    });
}

void TestFolderChooser::chosenFolderGainsOneSeparator_data()
{
    // The column holds a flag rather than a path because the temporary folder exists only while
    // the test itself runs.
    QTest::addColumn<bool>("root");
    QTest::newRow("a folder") << false;
    QTest::newRow("the root") << true;
}

void TestFolderChooser::chosenFolderGainsOneSeparator()
{
    QFETCH(bool, root);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString folder = root ? QDir::rootPath() : temporary.path();

    TForm1 form;
    form.show();
    browse(form, [&](QFileDialog *dialog) {
        dialog->setDirectory(folder);
        dialog->selectFile(folder);
        // accept() is protected in QFileDialog but is still a slot, so it is called by name
        // through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QCOMPARE(form.Edit1->text(), root ? u"/"_s : temporary.path() + u'/');
}

void TestFolderChooser::cancelEmptiesTheFolderBox()
{
    TForm1 form;
    form.show();
    // Edit1 must start out filled, or the empty text after the cancel would prove nothing.
    QVERIFY(!form.Edit1->text().isEmpty());
    browse(form, [](QFileDialog *dialog) { dialog->reject(); });
    QCOMPARE(form.Edit1->text(), QString());
}

TESSAVO_GUI_TEST_MAIN(TestFolderChooser)
#include "tst_folderchooser.moc"
