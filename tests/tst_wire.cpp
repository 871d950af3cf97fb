#include "conversation/ReceivedText.h"
#include "conversation/Wire.h"

#include <QTest>

class WireTest final : public QObject {
    Q_OBJECT

private slots:
    void messageTexts_data();
    void messageTexts();
    void busyNoticeIsElevenBytes();
    void receivedText_data();
    void receivedText();
};

void WireTest::messageTexts_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("history");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("ann") << "ann" << "hello" << "ann:hello" << QByteArray("ann: hello");
    QTest::newRow("no nickname") << "" << "hello" << ":hello" << QByteArray(": hello");
    QTest::newRow("empty line") << "ann" << "" << "ann:" << QByteArray("ann: ");
    QTest::newRow("shortest") << "" << "" << ":" << QByteArray(": ");
    QTest::newRow("non-ASCII as UTF-8") << QString::fromUtf8("zoë") << QString::fromUtf8("café")
                                        << QString::fromUtf8("zoë:café") << QByteArray("zo\xc3\xab: caf\xc3\xa9");
}

void WireTest::messageTexts()
{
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

void WireTest::receivedText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ASCII") << QByteArray("ann: hello") << "ann: hello";
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac") << QString::fromUtf8("café €");
    QTest::newRow("Windows-1252") << QByteArray("caf\xe9 \x80 \x93x\x94") << QString::fromUtf8("café € “x”");
    QTest::newRow("1252 undefined bytes kept") << QByteArray("\x81\x8d\x8f\x90\x9d")
                                               << QString::fromUtf16(u"\u0081\u008d\u008f\u0090\u009d");
    QTest::newRow("invalid UTF-8 anywhere makes it 1252") << QByteArray("\xc3\xa9 and \xe9")
                                                          << QString::fromUtf8("Ã© and é");
    QTest::newRow("NUL ends the text") << QByteArray("before\0after", 12) << "before";
    QTest::newRow("NUL first") << QByteArray("\0after", 6) << QString();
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

QTEST_APPLESS_MAIN(WireTest)
#include "tst_wire.moc"
