#include "platform/sockets/CodeExchange.h"

#include <QCryptographicHash>
#include <QList>
#include <QRegularExpression>
#include <QTest>

// The commitment exchange of a private channel, as bytes: what each side
// answers, when it gives up, and the code it shows.
namespace {

const QByteArray ClientValue(CodeExchange::ValueSize, '\xa1');
const QByteArray ServerValue(CodeExchange::ValueSize, '\x5b');

QByteArray binding(char first)
{
    QByteArray bytes(32, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(first + i);
    return bytes;
}

QByteArray commitmentTo(const QByteArray& value)
{
    return QCryptographicHash::hash(value, QCryptographicHash::Sha256);
}

// Feeds the bytes read by read, in pieces of at most piece bytes, and
// gathers the answers.
QByteArray feed(CodeExchange& side, const QByteArray& bytes, qsizetype piece)
{
    QByteArray answers;
    for (qsizetype from = 0; from < bytes.size(); from += piece)
        answers += side.take(QByteArrayView(bytes).sliced(from, qMin(piece, bytes.size() - from)));
    return answers;
}

enum class Outcome { Done, Failed, Waiting };

}  // namespace

Q_DECLARE_METATYPE(CodeExchange::Side)
Q_DECLARE_METATYPE(Outcome)

class CodeExchangeTest final : public QObject {
    Q_OBJECT

private slots:
    void honestSidesAgreeOnTheCode_data();
    void honestSidesAgreeOnTheCode();
    void codeIsTakenFromTheBindingAndBothValues();
    void eachRuleOfTheExchange_data();
    void eachRuleOfTheExchange();
    void chatAfterTheRevealIsKept();
};

void CodeExchangeTest::honestSidesAgreeOnTheCode_data()
{
    QTest::addColumn<qsizetype>("piece");
    QTest::newRow("whole messages") << CodeExchange::ValueSize;
    QTest::newRow("a byte at a time") << qsizetype(1);
    QTest::newRow("pieces of seven") << qsizetype(7);
}

void CodeExchangeTest::honestSidesAgreeOnTheCode()
{
    QFETCH(qsizetype, piece);
    CodeExchange client(CodeExchange::Side::Client, ClientValue);
    CodeExchange server(CodeExchange::Side::Server, ServerValue);
    const QByteArray commitment = client.opening();
    QCOMPARE(commitment, commitmentTo(ClientValue));
    const QByteArray value = feed(server, commitment, piece);
    QCOMPARE(value, ServerValue);
    QVERIFY(!server.done());
    const QByteArray reveal = feed(client, value, piece);
    QCOMPARE(reveal, ClientValue);
    QVERIFY(client.done());
    QCOMPARE(feed(server, reveal, piece), QByteArray());
    QVERIFY(server.done());
    QVERIFY(!client.failed() && !server.failed());
    QCOMPARE(client.code(binding(0)), server.code(binding(0)));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(client.code(binding(0))).hasMatch());
}

void CodeExchangeTest::codeIsTakenFromTheBindingAndBothValues()
{
    CodeExchange client(CodeExchange::Side::Client, ClientValue);
    static_cast<void>(client.opening());
    static_cast<void>(client.take(ServerValue));
    QVERIFY(client.done());
    // HMAC-SHA256 first bytes 13 4a bb 0a: 0x134abb0a mod 10^6.
    QCOMPARE(client.code(binding(0)), QStringLiteral("664650"));
    // Another channel, as each leg of a connection relayed in the middle has.
    QCOMPARE(client.code(binding(1)), QStringLiteral("368411"));
}

void CodeExchangeTest::eachRuleOfTheExchange_data()
{
    QTest::addColumn<CodeExchange::Side>("side");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<Outcome>("outcome");
    const auto client = CodeExchange::Side::Client;
    const auto server = CodeExchange::Side::Server;
    const QByteArray commitment = commitmentTo(ClientValue);
    QTest::newRow("server value before the commitment")
        << client << false << QList<QByteArray>{ServerValue} << Outcome::Failed;
    QTest::newRow("server value and more in one read")
        << client << true << QList<QByteArray>{ServerValue + 'x'} << Outcome::Failed;
    QTest::newRow("server value short") << client << true << QList<QByteArray>{ServerValue.first(31)}
                                        << Outcome::Waiting;
    QTest::newRow("server value over two reads, one too long")
        << client << true << QList<QByteArray>{ServerValue.first(31), "ab"} << Outcome::Failed;
    QTest::newRow("reveal that does not match")
        << server << false << QList<QByteArray>{commitment, ServerValue} << Outcome::Failed;
    QTest::newRow("reveal together with the commitment")
        << server << false << QList<QByteArray>{commitment + ClientValue} << Outcome::Failed;
    QTest::newRow("commitment one byte long")
        << server << false << QList<QByteArray>{commitment + 'x'} << Outcome::Failed;
    QTest::newRow("reveal short") << server << false << QList<QByteArray>{commitment, ClientValue.first(1)}
                                  << Outcome::Waiting;
    QTest::newRow("matching reveal") << server << false << QList<QByteArray>{commitment, ClientValue} << Outcome::Done;
    QTest::newRow("nothing more counts once failed")
        << server << false << QList<QByteArray>{commitment, ServerValue, ClientValue} << Outcome::Failed;
}

void CodeExchangeTest::eachRuleOfTheExchange()
{
    QFETCH(CodeExchange::Side, side);
    QFETCH(bool, opened);
    QFETCH(QList<QByteArray>, reads);
    QFETCH(Outcome, outcome);
    CodeExchange exchange(side, side == CodeExchange::Side::Client ? ClientValue : ServerValue);
    if (opened)
        static_cast<void>(exchange.opening());
    QByteArray answers;
    for (const QByteArray& read : reads)
        answers += exchange.take(read);
    QCOMPARE(exchange.failed(), outcome == Outcome::Failed);
    QCOMPARE(exchange.done(), outcome == Outcome::Done);
    // A side that gave up has revealed nothing.
    if (outcome == Outcome::Failed && side == CodeExchange::Side::Client)
        QVERIFY(!answers.contains(ClientValue));
}

void CodeExchangeTest::chatAfterTheRevealIsKept()
{
    CodeExchange server(CodeExchange::Side::Server, ServerValue);
    static_cast<void>(server.take(commitmentTo(ClientValue)));
    static_cast<void>(server.take(ClientValue + "ann: hello"));
    QVERIFY(server.done());
    QCOMPARE(server.rest(), QByteArray("ann: hello"));
}

QTEST_GUILESS_MAIN(CodeExchangeTest)
#include "tst_codeexchange.moc"
