#include "addresslist.h"

#include <QHBoxLayout>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

using namespace Qt::StringLiterals;

using Renames = QList<QPair<int, QString>>;

// The address list skips Qt's relayout for rows that cannot move anything;
// it must look and measure exactly like a plain QListWidget after the same
// renames, both laid out and as painted on screen.
class TestAddressList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchesAPlainList_data();
    void matchesAPlainList();
};

void TestAddressList::matchesAPlainList_data()
{
    QTest::addColumn<QList<int>>("hiddenRows");
    QTest::addColumn<Renames>("renames");

    const QString wide = u"httpexample.comaverylongfoldernamethatdoesnotfitintotheviewatall"_s.repeated(3) + u".jpg"_s;
    QTest::newRow("a later row, shorter") << QList<int>() << Renames{ { 3, u"httpexample.comab3.jpg"_s } };
    QTest::newRow("a later row, wider than the view") << QList<int>() << Renames{ { 3, wide } };
    QTest::newRow("the first row, shorter") << QList<int>() << Renames{ { 0, u"a.jpg"_s } };
    QTest::newRow("the first row, wider than the view") << QList<int>() << Renames{ { 0, wide } };
    QTest::newRow("the first shown row is not row 0") << QList<int>{ 0 } << Renames{ { 1, wide } };
    QTest::newRow("rows in turn, as a run renames them")
            << QList<int>() << Renames{ { 0, u"a.jpg"_s }, { 1, wide }, { 2, u"b.jpg"_s }, { 0, wide } };
}

void TestAddressList::matchesAPlainList()
{
    QFETCH(QList<int>, hiddenRows);
    QFETCH(Renames, renames);

    QWidget window;   // one window, so both lists share its active state
    auto *layout = new QHBoxLayout(&window);
    QListWidget *lists[] = { new QListWidget, new AddressList };
    for (QListWidget *list : lists) {
        list->setUniformItemSizes(true);
        list->setFocusPolicy(Qt::NoFocus);
        list->setFixedSize(200, 160);
        for (int i = 0; i < 40; ++i)
            list->addItem(u"http://example.com/a/b/picture-%1.jpg"_s.arg(i));
        for (int row : hiddenRows)
            list->setRowHidden(row, true);
        layout->addWidget(list);
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    for (const auto &[row, text] : renames) {
        for (QListWidget *list : lists)
            list->item(row)->setText(text);
        QTest::qWait(20);   // a relayout Qt schedules, and the repaint
    }

    const auto [plain, ours] = lists;
    QCOMPARE(ours->horizontalScrollBar()->maximum(), plain->horizontalScrollBar()->maximum());
    QCOMPARE(ours->verticalScrollBar()->maximum(), plain->verticalScrollBar()->maximum());
    for (int row = 0; row < plain->count(); ++row)
        QCOMPARE(ours->visualItemRect(ours->item(row)), plain->visualItemRect(plain->item(row)));

    // What is on screen: the window's backing store, not a fresh render.
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
    const QPoint offset(plain->mapTo(&window, QPoint()) - ours->mapTo(&window, QPoint()));
    QCOMPARE(shown.copy(ours->geometry()), shown.copy(ours->geometry().translated(offset)));
}

QTEST_MAIN(TestAddressList)
#include "tst_addresslist.moc"
