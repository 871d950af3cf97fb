/*
 * Checks the wire namespace's text and address functions and its IncomingText class against tables
 * of inputs and expected results. Stateless functions are called once per row with the result
 * compared directly. The IncomingText tests instead build a fresh object for each row and feed it
 * a sequence of reads, because what one read yields depends on bytes held from earlier ones. They
 * then empty it with flush() or expire() and check what came out and what is still held.
 */
#include "conversation/IncomingText.h"
#include "conversation/ReceivedText.h"
#include "conversation/Wire.h"

#include <QTest>

// Qt Test finds the private slots through the meta-object, so a test must stay in that section to
// be run.
class WireTest final : public QObject {
    Q_OBJECT

private slots:
    // A slot named like a test plus "_data" is run before it to fill its table, and the test body
    // then runs once per row. Renaming one of the pair without the other breaks the link.
    void messageTexts_data();
    void messageTexts();
    void busyNoticeIsElevenBytes();
    void ipv4Text_data();
    void ipv4Text();
    void receivedText_data();
    void receivedText();
    void incomingText_data();
    void incomingText();
    void heldTextExpires_data();
    void heldTextExpires();
    void incompleteTail_data();
    void incompleteTail();
};

void WireTest::messageTexts_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("history");
    QTest::addColumn<QByteArray>("sent");
    // A bare string literal streams into a row as a QString, so a QByteArray column needs its
    // value constructed explicitly. A value whose type differs from its column's stops the test
    // run.
    QTest::newRow("ann") << "ann"
                         << "hello"
                         << "ann:hello" << QByteArray("ann: hello");
    // An empty nickname still leaves the separator in place: a colon alone in the history, a colon
    // and a space on the wire.
    QTest::newRow("no nickname") << ""
                                 << "hello"
                                 << ":hello" << QByteArray(": hello");
    QTest::newRow("empty line") << "ann"
                                << ""
                                << "ann:" << QByteArray("ann: ");
    QTest::newRow("shortest") << ""
                              << ""
                              << ":" << QByteArray(": ");
    QTest::newRow("non-ASCII as UTF-8") << QString::fromUtf8("zoë") << QString::fromUtf8("café")
                                        << QString::fromUtf8("zoë:café") << QByteArray("zo\xc3\xab: caf\xc3\xa9");
}

void WireTest::messageTexts()
{
    // QFETCH looks the column up by the variable's name and checks its type, so both must match
    // the addColumn call.
    QFETCH(QString, nick);
    QFETCH(QString, line);
    QFETCH(QString, history);
    QFETCH(QByteArray, sent);
    QCOMPARE(wire::historyLine(nick, line), history);
    QCOMPARE(wire::message(nick, line), sent);
}

void WireTest::busyNoticeIsElevenBytes()
{
    QCOMPARE(wire::busyNotice(), QByteArray(" I am Busy "));
    QCOMPARE(wire::busyNotice().size(), 11);
}

void WireTest::ipv4Text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<quint32>("address");
    QTest::newRow("loopback") << "127.0.0.1" << true << quint32(0x7F000001);
    QTest::newRow("every part at its bounds") << "0.255.9.10" << true << quint32(0x00FF090A);
    QTest::newRow("all ones") << "255.255.255.255" << true << quint32(0xFFFFFFFF);
    QTest::newRow("part above 255") << "192.168.1.256" << false << quint32(0);
    QTest::newRow("leading zero") << "192.168.01.1" << false << quint32(0);
    QTest::newRow("zero twice") << "00.1.2.3" << false << quint32(0);
    QTest::newRow("three parts") << "10.0.1" << false << quint32(0);
    QTest::newRow("five parts") << "10.0.0.1.2" << false << quint32(0);
    QTest::newRow("empty part") << "10..0.1" << false << quint32(0);
    QTest::newRow("trailing dot") << "10.0.0.1." << false << quint32(0);
    QTest::newRow("leading dot") << ".10.0.0.1" << false << quint32(0);
    QTest::newRow("space around") << " 10.0.0.1" << false << quint32(0);
    QTest::newRow("sign") << "+10.0.0.1" << false << quint32(0);
    QTest::newRow("hexadecimal") << "0x7f.0.0.1" << false << quint32(0);
    QTest::newRow("one number") << "2130706433" << false << quint32(0);
    QTest::newRow("name") << "localhost" << false << quint32(0);
    QTest::newRow("IPv6") << "::1" << false << quint32(0);
    // U+0661 is a digit to Unicode, and QChar::isDigit accepts it, but an address may use just 0
    // to 9.
    QTest::newRow("non-ASCII digit") << QString::fromUtf16(u"10.0.0.\u0661") << false << quint32(0);
    QTest::newRow("empty") << "" << false << quint32(0);
    // The explicit length of 10 carries the NUL and the x into the string; without it the text
    // would end at the NUL and be a valid address.
    QTest::newRow("NUL after an address") << QString::fromUtf16(u"10.0.0.1\0x", 10) << false << quint32(0);
}

void WireTest::ipv4Text()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(quint32, address);
    // Rejected rows expect 0, so a refused text must not leave a partly parsed address here.
    quint32 parsed = 0;
    QCOMPARE(wire::parseIpv4(text, parsed), accepted);
    QCOMPARE(parsed, address);
}

void WireTest::receivedText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ASCII") << QByteArray("ann: hello") << "ann: hello";
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac") << QString::fromUtf8("café €");
    // Bytes 0x80, 0x93 and 0x94 tell Windows-1252 from Latin-1, where they would be control
    // characters instead of a euro sign and quotes.
    QTest::newRow("Windows-1252") << QByteArray("caf\xe9 \x80 \x93x\x94") << QString::fromUtf8("café € “x”");
    QTest::newRow("1252 undefined bytes kept")
        << QByteArray("\x81\x8d\x8f\x90\x9d") << QString::fromUtf16(u"\u0081\u008d\u008f\u0090\u009d");
    // The choice of encoding covers the whole text: the lone 0xE9 at the end makes the earlier C3
    // A9 decode as two characters, not as é.
    QTest::newRow("invalid UTF-8 anywhere makes it 1252")
        << QByteArray("\xc3\xa9 and \xe9") << QString::fromUtf8("Ã© and é");
    QTest::newRow("NUL ends the text") << QByteArray("before\0after", 12) << "before";
    QTest::newRow("NUL first") << QByteArray("\0after", 6) << QString();
    // The text is cut at the NUL before the encoding is chosen; otherwise the 0xFF would turn é
    // into two Windows-1252 characters.
    QTest::newRow("invalid UTF-8 after NUL is not looked at")
        << QByteArray("caf\xc3\xa9\0\xff", 7) << QString::fromUtf8("café");
    QTest::newRow("line breaks kept") << QByteArray("a\r\nb\nc") << "a\r\nb\nc";
    QTest::newRow("byte order mark kept") << QByteArray("\xef\xbb\xbfx") << QString(QChar(0xFEFF)) + "x";
}

void WireTest::receivedText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(wire::receivedText(bytes), text);
}

// A read whose text is held shows as "(held)".
void WireTest::incomingText_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("flushed");
    QTest::newRow("whole reads") << QList<QByteArray>{"caf\xc3\xa9", "two"}
                                 << QStringList{QString::fromUtf8("café"), "two"} << "";
    // The whole read is held, not just its last byte: "caf" appears together with the completed é.
    QTest::newRow("two-byte character split")
        << QList<QByteArray>{"caf\xc3", "\xa9!"} << QStringList{"(held)", QString::fromUtf8("café!")} << "";
    QTest::newRow("euro sign in three reads")
        << QList<QByteArray>{"\xe2", "\x82", "\xac"} << QStringList{"(held)", "(held)", QString::fromUtf8("€")} << "";
    QTest::newRow("four-byte character split")
        << QList<QByteArray>{"a\xf0\x9f", "\x98\x80"} << QStringList{"(held)", QString::fromUtf8("a😀")} << "";
    // C3 followed by "h" cannot be UTF-8, so the held bytes and the new read are decoded together
    // as Windows-1252.
    QTest::newRow("not completed: Windows-1252 after all")
        << QList<QByteArray>{"x\xc3", "hello"} << QStringList{"(held)", QString::fromUtf8("xÃhello")} << "";
    // 0xE9 could start a three-byte character, so the text waits until flush() settles it as é.
    QTest::newRow("Windows-1252 ending like a lead byte, flushed")
        << QList<QByteArray>{"Ren\xe9"} << QStringList{"(held)"} << QString::fromUtf8("René");
    // The first 0xE9 is followed by "t", which already rules out UTF-8, so waiting for more bytes
    // could change nothing.
    QTest::newRow("invalid before the tail: not held")
        << QList<QByteArray>{"\xe9t\xe9"} << QStringList{QString::fromUtf8("été")} << "";
    QTest::newRow("NUL ends the read, nothing held")
        << QList<QByteArray>{"a\0\xc3", "b"} << QStringList{"a", "b"} << "";
    QTest::newRow("NUL in the completing read")
        << QList<QByteArray>{"a\xc3", QByteArray("\xa9\0z", 3)} << QStringList{"(held)", QString::fromUtf8("aé")} << "";
}

void WireTest::incomingText()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, shown);
    QFETCH(QString, flushed);
    wire::IncomingText incoming;
    QStringList got;
    for (const QByteArray& read : reads)
        got << incoming.take(read).value_or(QStringLiteral("(held)"));
    QCOMPARE(got, shown);
    // This must come before flush(), which empties the object.
    QCOMPARE(incoming.holdsBytes(), !flushed.isEmpty());
    QCOMPARE(incoming.flush(), flushed);
    QVERIFY(!incoming.holdsBytes());
}

// Reads stamped 0, 1, 2 ... in turn; then the hold runs out.
void WireTest::heldTextExpires_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QString>("expired");
    QTest::addColumn<QByteArray>("stillHeld");
    QTest::addColumn<qint64>("heldSince");
    QTest::newRow("one read: all of it, as one read")
        << QList<QByteArray>{"Ren\xe9"} << QString::fromUtf8("René") << QByteArray() << qint64(0);
    // By the third read the held bytes spell "a€€" plus a lone E2. That E2 came with the read
    // stamped 2, so expiry shows the complete characters and keeps the tail with its own stamp.
    QTest::newRow("a trickle: the complete characters") << QList<QByteArray>{"a\xe2", "\x82\xac\xe2", "\x82\xac\xe2"}
                                                        << QString::fromUtf8("a€€") << QByteArray("\xe2") << qint64(2);
    // Here the unfinished character began in the oldest read, so nothing is kept: F0 9F 98 comes
    // out as three Windows-1252 characters after the x.
    QTest::newRow("a character in three reads: all of it")
        << QList<QByteArray>{"x\xf0", "\x9f", "\x98"} << QString::fromUtf8("xð\u0178\u02dc") << QByteArray()
        << qint64(0);
}

void WireTest::heldTextExpires()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QString, expired);
    QFETCH(QByteArray, stillHeld);
    QFETCH(qint64, heldSince);
    wire::IncomingText incoming;
    for (qsizetype i = 0; i < reads.size(); ++i)
        QVERIFY(!incoming.take(reads[i], i));
    // The hold counts from the oldest read still held, so later reads do not extend it.
    QCOMPARE(incoming.heldSince(), 0);
    QCOMPARE(incoming.expire(), expired);
    QCOMPARE(incoming.holdsBytes(), !stillHeld.isEmpty());
    // With nothing held, the row's heldSince has no meaning and the completing bytes below would
    // have no lead byte to join.
    if (stillHeld.isEmpty())
        return;
    QCOMPARE(incoming.heldSince(), heldSince);
    // The held tail completes as any held character does.
    QCOMPARE(incoming.take("\x82\xac", 9), QString::fromUtf8("€"));
}

// The expected number is how many bytes at the end begin a UTF-8 character that further bytes
// could still complete. E2 82 gives 2, and adding AC would make it 0.
void WireTest::incompleteTail_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("tail");
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("ASCII") << QByteArray("abc") << 0;
    QTest::newRow("complete two-byte") << QByteArray("\xc3\xa9") << 0;
    QTest::newRow("lead of two") << QByteArray("a\xc3") << 1;
    QTest::newRow("lead of three") << QByteArray("a\xe2") << 1;
    QTest::newRow("three, one missing") << QByteArray("a\xe2\x82") << 2;
    QTest::newRow("four, one missing") << QByteArray("\xf0\x9f\x98") << 3;
    QTest::newRow("complete four") << QByteArray("\xf0\x9f\x98\x80") << 0;
    QTest::newRow("stray continuation") << QByteArray("a\x80") << 0;
    // C0 and F5 cannot start a valid UTF-8 character, so waiting after them would be pointless and
    // the tail is 0.
    QTest::newRow("never a lead") << QByteArray("a\xc0") << 0;
    QTest::newRow("beyond Unicode") << QByteArray("a\xf5") << 0;
}

void WireTest::incompleteTail()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, tail);
    QCOMPARE(wire::incompleteUtf8Tail(bytes), tail);
}

// Generates a main() that creates no application object. The moc output is included below because
// the Q_OBJECT class is declared in a source file, not a header.
QTEST_APPLESS_MAIN(WireTest)
#include "tst_wire.moc"
