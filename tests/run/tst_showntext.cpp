// How the window shows a text a page or a server wrote: the characters
// that would move or break the text around them as their percent escapes,
// and a long line shortened to its start and end.

#include "showntext.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Compares what shownAddress() and shownText() return with fixed expected texts. A slot whose name
// ends in _data fills a table, and Qt Test then calls the slot it is named for once a row, where
// QFETCH reads the columns by name. The first table covers what is escaped and what is left alone,
// the second where an overlong line is cut. The last test needs no table and checks that
// shownText() handles a text line by line.
class TestShownText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shownAddress_data();
    void shownAddress();
    void longLineKeepsItsStartAndEnd_data();
    void longLineKeepsItsStartAndEnd();
    void shownTextKeepsTheProgramsLineBreaks();
};

void TestShownText::shownAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");
    const QString site = u"https://example.com/"_s;
    QTest::newRow("plain") << site + u"a/b.jpg?w=1#top"_s << site + u"a/b.jpg?w=1#top"_s;
    // The % of an existing escape is not escaped again: %20 must not come out as %2520.
    QTest::newRow("escapes of its own") << site + u"a%20b%E2%80%AE.jpg"_s << site + u"a%20b%E2%80%AE.jpg"_s;
    QTest::newRow("letters of any script") << site + u"f\u00fcr/\u65e5\u672c/\U0001F600.jpg"_s
                                           << site + u"f\u00fcr/\u65e5\u672c/\U0001F600.jpg"_s;
    // U+200D is invisible too, but it joins the two emoji into one picture, so it stays.
    QTest::newRow("joiners that emoji need") << site + u"\U0001F469\u200D\U0001F4BB.jpg"_s
                                             << site + u"\U0001F469\u200D\U0001F4BB.jpg"_s;
    // Escapes stand for UTF-8 bytes: U+2028 is E2 80 A8, so one character becomes nine.
    QTest::newRow("line and paragraph separators") << site + u"a\u2028No picture was lost.\u2029b"_s
                                                   << site + u"a%E2%80%A8No picture was lost.%E2%80%A9b"_s;
    QTest::newRow("line feed, return, tab") << site + u"a\nb\rc\td"_s << site + u"a%0Ab%0Dc%09d"_s;
    QTest::newRow("NUL, DEL and a C1 control") << site + u"a"_s + QChar(0) + u"b\u007Fc\u0085d"_s
                                               << site + u"a%00b%7Fc%C2%85d"_s;
    QTest::newRow("override") << site + u"\u202Egpj.exe"_s << site + u"%E2%80%AEgpj.exe"_s;
    QTest::newRow("embeddings and pop") << u"\u202A\u202B\u202C\u202D"_s << u"%E2%80%AA%E2%80%AB%E2%80%AC%E2%80%AD"_s;
    QTest::newRow("isolates") << u"\u2066\u2067\u2068\u2069"_s << u"%E2%81%A6%E2%81%A7%E2%81%A8%E2%81%A9"_s;
    QTest::newRow("marks") << u"\u200E\u200F\u061C"_s << u"%E2%80%8E%E2%80%8F%D8%9C"_s;
    QTest::newRow("as long as may be") << QString(ShownText::MostCharacters, u'a')
                                       << QString(ShownText::MostCharacters, u'a');
    QTest::newRow("a file name of 255 bytes") << QString(255, u'n') << QString(255, u'n');
    QTest::newRow("empty") << QString() << QString();
}

void TestShownText::shownAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, shown);
    // The :: is needed, since inside the class the plain name means this slot.
    QCOMPARE(::shownAddress(address), shown);
}

void TestShownText::longLineKeepsItsStartAndEnd_data()
{
    using namespace ShownText;
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("start");   // what the shortened line begins with, before the ellipsis
    QTest::addColumn<QString>("end");     // and ends with, after it
    const QString host = u"https://pictures.example.com/"_s;
    const QString tail = u"/harbour-at-dawn.jpg"_s;
    const QString middle = QString(300000, u'q');
    const QString full = host + middle + tail;
    QTest::newRow("300,000 characters") << full << full.first(KeptStart) << full.last(KeptEnd);
    QTest::newRow("one more than may be") << QString(MostCharacters + 1, u'a') << QString(KeptStart, u'a')
                                          << QString(KeptEnd, u'a');
    // Escaped, a line grows past the bound; it is cut between characters.
    const QString override = u"%E2%80%AE"_s;
    // Half the bound as it comes in, but at nine characters an override it is four and a half
    // times the bound once escaped.
    const QString overrides = QString(MostCharacters / 2, QChar(0x202E));
    // The integer division counts whole overrides: a part of 100 characters would hold 11 of them,
    // 99 characters.
    QTest::newRow("escaped, then shortened") << overrides << override.repeated(KeptStart / override.size())
                                             << override.repeated(KeptEnd / override.size());
    // Cuts that would fall inside an escape or a pair of surrogates move to their edge.
    const QString beforeCut = QString(KeptStart - 1, u'a');
    const QString afterCut = QString(KeptEnd - 1, u'z');
    // The % would take the last kept place and lose its 2F, so the start ends one character early.
    QTest::newRow("escape at the start's cut") << beforeCut + u"%2F"_s + middle << beforeCut << middle.last(KeptEnd);
    QTest::newRow("escape at the end's cut") << middle + u"%2F"_s + afterCut << middle.first(KeptStart) << afterCut;
    // An emoji here is two UTF-16 units, and a plain cut would leave a lone half at each side.
    QTest::newRow("pair at both cuts") << beforeCut + u"\U0001F600"_s + middle + u"\U0001F600"_s + afterCut
                                       << beforeCut << afterCut;
    // The start has room for five more characters, %E2%8, and the end for 80%AE. Dropping just the
    // broken escape would still leave part of a character, so all three go.
    QTest::newRow("character of three escapes at both cuts")
            << beforeCut.chopped(4) + override + middle + override + afterCut.sliced(4) << beforeCut.chopped(4)
            << afterCut.sliced(4);
    // No hex digits follow the first %, so it is an ordinary character and fills the last kept
    // place.
    QTest::newRow("a % that escapes nothing") << beforeCut + u"%%"_s + middle << beforeCut + u"%"_s
                                              << middle.last(KeptEnd);
}

void TestShownText::longLineKeepsItsStartAndEnd()
{
    QFETCH(QString, address);
    QFETCH(QString, start);
    QFETCH(QString, end);
    const QString shown = ::shownAddress(address);
    QVERIFY2(shown.size() <= ShownText::MostCharacters, qPrintable(QString::number(shown.size())));
    // The ellipsis is one character, so the bound has to hold both parts and one more.
    QCOMPARE(shown, start + u'\u2026' + end);
}

void TestShownText::shownTextKeepsTheProgramsLineBreaks()
{
    const QString longLine = QString(1000, u'x');
    // The U+2028 must not start a new line, while the two line feeds in a row leave an empty third
    // one.
    const QString text = u"Not saved: Invalid address: a\u2028b.\nAsked 2 times.\n\n"_s + longLine;
    const QStringList lines = ::shownText(text).split(u'\n');
    // A failed comparison leaves the function, so the at() calls below stay in range.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), u"Not saved: Invalid address: a%E2%80%A8b."_s);
    QCOMPARE(lines.at(1), u"Asked 2 times."_s);
    QCOMPARE(lines.at(2), QString());
    QCOMPARE(lines.at(3), ::shownAddress(longLine));
    QCOMPARE(::shownText(u"one line"_s), u"one line"_s);
}

QTEST_GUILESS_MAIN(TestShownText)
#include "tst_showntext.moc"
