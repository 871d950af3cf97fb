#include "Samples.h"
#include "Support.h"
#include "Unit1.h"
#include "platform/sockets/StreamSocket.h"
#include "platform/sockets/TClientSocket.h"
#include "platform/sockets/TServerSocket.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TSpeedButton.h"
#include "platform/widgets/TStatusBar.h"

#include <QApplication>
#include <QClipboard>
#include <QTextBlock>
#include <QTextDocument>

#include <optional>

// Typing a line and pressing Enter: the nickname, the own history line,
// what goes over the wire in either role, and the failures of a send.
class MessagesTest final : public QObject, private support::ServerFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void chatBothWays_data();
    void chatBothWays();
    void nicknamePrompt();
    void cancelledNicknameSendsWithoutOne();
    void enterRightAfterASendSendsTheEmptyLine();
    void enterInAnEmptyBoxSendsTheEmptyLine();
    void everyEnterKeyCounts_data();
    void everyEnterKeyCounts();
    void otherKeysAreLeftToTheBox();
    void longLineIsSentWhole();
    void pastedLineOfWordsIsSentWhole();
    void onlyTheLastOfSeveralLinesIsSent_data();
    void onlyTheLastOfSeveralLinesIsSent();
    void caretInsideTheTextWhenThePromptOpens();
    void serverWithoutPartnerSendsNothing();
    void clientWithoutConnectionSendsNothing();
    void largeMessageArrivesWhole();
    void bytesLeaveBeforeTheOwnLineShows();
    void failedSendAsClient();
    void failedSendAsServer();
    void partnerLeftInOrder();

private:
    // Each nickname prompt takes the next answer; none left means Cancel.
    void answerNicknames(TForm1& copy, QList<std::optional<QString>> answers);
    void pressEnter(TForm1& copy, const QString& typed = {});
    // The bytes a raw peer has received once count of them have arrived.
    QByteArray receive(QTcpSocket& peer, qsizetype count);

    QStringList prompts;
};

void MessagesTest::init()
{
    prompts.clear();
    QVERIFY(start());
}

void MessagesTest::cleanup()
{
    stop();
}

void MessagesTest::answerNicknames(TForm1& copy, QList<std::optional<QString>> answers)
{
    copy.InputQuery = [this, answers](const QString& caption, const QString& label, QString& value) mutable {
        prompts << caption + "|" + label + "|" + value;
        if (answers.isEmpty() || !answers.first()) {
            if (!answers.isEmpty())
                answers.removeFirst();
            return false;
        }
        value = *answers.takeFirst();
        return true;
    };
}

void MessagesTest::pressEnter(TForm1& copy, const QString& typed)
{
    QTest::keyClicks(copy.Memo2, typed);
    QTest::keyClick(copy.Memo2, Qt::Key_Return);
}

QByteArray MessagesTest::receive(QTcpSocket& peer, qsizetype count)
{
    QByteArray received;
    [[maybe_unused]] const bool complete = QTest::qWaitFor(
        [&] {
            received += peer.readAll();
            return received.size() >= count;
        },
        20000);
    return received;
}

void MessagesTest::chatBothWays_data()
{
    QTest::addColumn<bool>("fromClient");
    QTest::newRow("client to server") << true;
    QTest::newRow("server to client") << false;
}

void MessagesTest::chatBothWays()
{
    QFETCH(bool, fromClient);
    TForm1 client(port, discovery::NoPrivatePort);
    connectCommand(client, QStringLiteral("127.0.0.1"));
    QTRY_COMPARE(client.StatusBar1->panelText(TForm1::EventPanel), "I connected to server");
    QTRY_VERIFY(form->Busy);

    TForm1& sender = fromClient ? client : *form;
    TForm1& receiver = fromClient ? *form : client;
    answerNicknames(sender, {QStringLiteral("ann")});
    pressEnter(sender, "hello");
    QCOMPARE(sender.Memo1->toPlainText(), "ann:hello\n");
    QCOMPARE(sender.Memo2->lastLine(), QString());
    QTRY_COMPARE(receiver.Memo1->toPlainText(), "ann: hello\n");

    // And an answer the other way, with non-ASCII text.
    answerNicknames(receiver, {QString::fromUtf8("zoë")});
    receiver.Memo2->setPlainText(QString::fromUtf8("ça va"));
    pressEnter(receiver);
    QTRY_COMPARE(sender.Memo1->toPlainText(), QString::fromUtf8("ann:hello\nzoë: ça va\n"));
    QCOMPARE(receiver.Memo1->toPlainText(), QString::fromUtf8("ann: hello\nzoë:ça va\n"));
    QCOMPARE(display->messages, QStringList());
}

void MessagesTest::nicknamePrompt()
{
    answerNicknames(*form, {QStringLiteral("ann")});
    pressEnter(*form, "one");
    // The Enter that opened the prompt leaves no line break behind.
    QCOMPARE(form->Memo2->toPlainText(), QString());
    pressEnter(*form, "two");
    QCOMPARE(prompts, QStringList{"Registration|Your nickname:|"});
    QCOMPARE(form->NickName, "ann");
    QCOMPARE(form->Memo1->toPlainText(), "ann:one\nann:two\n");
}

void MessagesTest::cancelledNicknameSendsWithoutOne()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    answerNicknames(*form, {std::nullopt, QString(), QStringLiteral("ann")});
    pressEnter(*form, "hello");
    QCOMPARE(form->Memo1->toPlainText(), ":hello\n");
    QCOMPARE(receive(*partner, 7), QByteArray(": hello"));
    // OK with nothing entered leaves it empty too; the prompt comes again.
    pressEnter(*form, "again");
    QCOMPARE(receive(*partner, 7), QByteArray(": again"));
    pressEnter(*form, "third");
    QCOMPARE(receive(*partner, 10), QByteArray("ann: third"));
    QCOMPARE(prompts.size(), 3);
}

void MessagesTest::enterRightAfterASendSendsTheEmptyLine()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    form->NickName = QStringLiteral("ann");
    pressEnter(*form, "hello");
    QCOMPARE(receive(*partner, 10), QByteArray("ann: hello"));
    QCOMPARE(form->Memo2->toPlainText(), "\n");
    pressEnter(*form);
    QCOMPARE(receive(*partner, 5), QByteArray("ann: "));
    QCOMPARE(form->Memo1->toPlainText(), "ann:hello\nann:\n");
    // The next line typed is again the last line.
    pressEnter(*form, "next");
    QCOMPARE(receive(*partner, 9), QByteArray("ann: next"));
}

void MessagesTest::enterInAnEmptyBoxSendsTheEmptyLine()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    form->NickName = QStringLiteral("ann");
    pressEnter(*form);
    QCOMPARE(receive(*partner, 5), QByteArray("ann: "));
    QCOMPARE(form->Memo1->toPlainText(), "ann:\n");
}

void MessagesTest::everyEnterKeyCounts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers();
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
    QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Alt+Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::AltModifier);
}

void MessagesTest::everyEnterKeyCounts()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    form->NickName = QStringLiteral("ann");
    QTest::keyClicks(form->Memo2, "hello");
    QTest::keyClick(form->Memo2, Qt::Key(key), modifiers);
    QCOMPARE(form->Memo1->toPlainText(), "ann:hello\n");
    // The box holds only the Enter's own line break, a real one.
    QCOMPARE(form->Memo2->toPlainText(), "\n");
    QCOMPARE(form->Memo2->document()->blockCount(), 2);
}

void MessagesTest::otherKeysAreLeftToTheBox()
{
    form->NickName = QStringLiteral("ann");
    QTest::keyClicks(form->Memo2, "abc");
    QTest::keyClick(form->Memo2, Qt::Key_Backspace);
    QTest::keyClick(form->Memo2, Qt::Key_Left);
    QTest::keyClick(form->Memo2, Qt::Key_X);
    QCOMPARE(form->Memo2->toPlainText(), "axb");
    QCOMPARE(form->Memo1->toPlainText(), QString());
}

void MessagesTest::longLineIsSentWhole()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    form->NickName = QStringLiteral("ann");
    const QString line = QStringLiteral("every word of this line must arrive ").repeated(20);
    form->Memo2->setPlainText(line);
    QVERIFY(form->Memo2->fontMetrics().horizontalAdvance(line) > 4 * form->Memo2->width());
    pressEnter(*form);
    const QByteArray expected = "ann: " + line.toUtf8();
    QCOMPARE(receive(*partner, expected.size()), expected);
    QCOMPARE(form->Memo1->toPlainText(), "ann:" + line + "\n");
    QCOMPARE(form->Memo2->toPlainText(), "\n");
}

// A long line of words, pasted (piece by piece) and sent at once, arrives
// whole and stands whole in the history, though neither box holds it in
// one block. (The history keeps it whole while its rows fit in the
// scrollback's 10,000 lines.)
void MessagesTest::pastedLineOfWordsIsSentWhole()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    form->NickName = QStringLiteral("ann");
    const QString line = QString::fromLatin1(samples::numberedWords(384 * 1024));
    QGuiApplication::clipboard()->setText(line);
    form->Memo2->clear();
    QTest::keyClick(form->Memo2, Qt::Key_V, Qt::ControlModifier);
    const QTextDocument& input = *form->Memo2->document();
    QVERIFY(input.blockCount() > 2);
    QVERIFY(input.firstBlock().length() < 1024);
    pressEnter(*form);
    const QByteArray expected = "ann: " + line.toLatin1();
    QVERIFY(receive(*partner, expected.size()) == expected);
    QCOMPARE(form->Memo1->lastLine(), "ann:" + line);
    QVERIFY(form->Memo1->document()->lastBlock().previous().length() < 1024);
}

void MessagesTest::onlyTheLastOfSeveralLinesIsSent_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("line");
    QTest::newRow("two pasted lines") << "first\nsecond"
                                      << "second";
    QTest::newRow("ending in a line break") << "first\nsecond\n"
                                            << "second";
    QTest::newRow("after a failure line") << "Connection to 127.0.0.1 failed\nhello"
                                          << "hello";
    QTest::newRow("two line breaks") << "first\n\n"
                                     << "";
}

void MessagesTest::onlyTheLastOfSeveralLinesIsSent()
{
    QFETCH(QString, box);
    QFETCH(QString, line);
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    form->NickName = QStringLiteral("ann");
    form->Memo2->setPlainText(box);
    form->Memo2->moveCursor(QTextCursor::End);
    QTest::keyClick(form->Memo2, Qt::Key_Return);
    const QByteArray expected = "ann: " + line.toUtf8();
    QCOMPARE(receive(*partner, expected.size()), expected);
    QCOMPARE(form->Memo1->toPlainText(), "ann:" + line + "\n");
    QCOMPARE(form->Memo2->toPlainText(), "\n");
}

void MessagesTest::caretInsideTheTextWhenThePromptOpens()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    answerNicknames(*form, {QStringLiteral("ann")});
    QTest::keyClicks(form->Memo2, "hello");
    QTest::keyClick(form->Memo2, Qt::Key_Left);
    QTest::keyClick(form->Memo2, Qt::Key_Left);
    QTest::keyClick(form->Memo2, Qt::Key_Return);
    QCOMPARE(receive(*partner, 10), QByteArray("ann: hello"));
    QCOMPARE(form->Memo1->toPlainText(), "ann:hello\n");
}

void MessagesTest::serverWithoutPartnerSendsNothing()
{
    form->NickName = QStringLiteral("ann");
    pressEnter(*form, "anyone?");
    QCOMPARE(form->Memo1->toPlainText(), "ann:anyone?\n");
    QCOMPARE(form->Memo2->toPlainText(), "\n");
    QCOMPARE(display->messages, QStringList());
    // A first peer afterwards gets nothing of it.
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    QTest::qWait(0);
    QCOMPARE(partner->readAll(), QByteArray());
}

void MessagesTest::clientWithoutConnectionSendsNothing()
{
    TForm1 client(port, discovery::NoPrivatePort);
    QVERIFY(!client.IsServer);
    client.NickName = QStringLiteral("ann");
    pressEnter(client, "anyone?");
    QCOMPARE(client.Memo1->toPlainText(), "ann:anyone?\n");
    QCOMPARE(client.Memo2->toPlainText(), "\n");
    QCOMPARE(display->messages, QStringList());
}

void MessagesTest::largeMessageArrivesWhole()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    form->NickName = QStringLiteral("ann");
    const QString line = QString::fromLatin1(samples::numberedWords(8 * 1024 * 1024));
    form->Memo2->setPlainText(line);
    pressEnter(*form);
    const QByteArray expected = "ann: " + line.toLatin1();
    const QByteArray received = receive(*partner, expected.size());
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
}

// On loopback the partner's system holds the bytes as soon as the send
// returns, so what it holds when the own line shows tells the order.
void MessagesTest::bytesLeaveBeforeTheOwnLineShows()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    form->NickName = QStringLiteral("ann");
    qsizetype heldWhenShown = -1;
    QObject watcher;
    connect(form->Memo1->document(), &QTextDocument::contentsChanged, &watcher, [&] {
        if (heldWhenShown < 0)
            heldWhenShown = streams::bytesWaiting(static_cast<int>(partner->socketDescriptor()));
    });
    pressEnter(*form, "hello");
    QCOMPARE(form->Memo1->toPlainText(), "ann:hello\n");
    QCOMPARE(heldWhenShown, QByteArray("ann: hello").size());
    QCOMPARE(receive(*partner, 10), "ann: hello");
}

void MessagesTest::failedSendAsClient()
{
    // A server that is not this program resets the connection.
    auto [copy, server] = clientOfRawServer();
    QVERIFY(server);
    TForm1& client = *copy;

    support::resetPeer(*server);
    // The reset shows as the failure line; the connection still counts.
    QTRY_COMPARE(client.Memo2->toPlainText(), "Connection to 127.0.0.1 failed\n");
    QVERIFY(client.ClientSocket1->active());
    QCOMPARE(client.StatusBar1->panelText(TForm1::RolePanel), " I am client");

    // The send fails: the connection ends and the copy becomes a server.
    // The line stays in the box, the failure line under it, and the Enter
    // adds no line break; nothing typed is lost.
    client.NickName = QStringLiteral("ann");
    pressEnter(client, "hello");
    QCOMPARE(client.Memo1->toPlainText(), "ann:hello\n");
    QVERIFY(!client.ClientSocket1->active());
    QCOMPARE(client.StatusBar1->panelText(TForm1::RolePanel), " I am server ");
    QVERIFY(client.ServerSocket1->active());
    QCOMPARE(client.Memo2->toPlainText(), "Connection to 127.0.0.1 failed\nhello\nConnection to 127.0.0.1 failed\n");
    QCOMPARE(display->messages, QStringList());
}

void MessagesTest::failedSendAsServer()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    support::resetPeer(*partner);
    QTRY_COMPARE(display->messages, QStringList{"Asynchronous socket error 104."});

    form->NickName = QStringLiteral("ann");
    QTest::keyClicks(form->Memo2, "hello");
    QTest::keyClick(form->Memo2, Qt::Key_Return);
    QCOMPARE(display->messages,
             (QStringList{"Asynchronous socket error 104.", "Windows socket error: Broken pipe (32), on API 'send'"}));
    QCOMPARE(form->Memo1->toPlainText(), "ann:hello\n");
    // The box keeps its text, so nothing typed is lost.
    QCOMPARE(form->Memo2->lastLine(), "hello");
    QTRY_COMPARE(form->ServerSocket1->activeConnections(), 0);
}

void MessagesTest::partnerLeftInOrder()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    partner->disconnectFromHost();
    QTRY_COMPARE(form->ServerSocket1->activeConnections(), 0);
    form->NickName = QStringLiteral("ann");
    pressEnter(*form, "still there?");
    QCOMPARE(form->Memo1->toPlainText(), "ann:still there?\n");
    QCOMPARE(form->Memo2->toPlainText(), "\n");
    QCOMPARE(display->messages, QStringList());
}

QTEST_MAIN(MessagesTest)
#include "tst_messages.moc"
