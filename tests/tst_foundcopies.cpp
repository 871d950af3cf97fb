#include "Support.h"
#include "platform/desktop/FoundCopies.h"
#include "platform/widgets/ChoiceList.h"
#include "platform/widgets/OfferedChoices.h"
#include "platform/widgets/TextPrompt.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

constexpr quint16 Port = 976;

QStringList rows(const QAbstractItemModel& model)
{
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row)
        shown << model.index(row, 0).data().toString();
    return shown;
}

// Runs the real address prompt with the choices offered, and hands the
// open dialog to answer; the private port of the row chosen, if any, goes
// to privatePort.
bool openPrompt(FoundCopies& found, QString& value, const std::function<void(QDialog&)>& answer,
                QVariant* privatePort = nullptr)
{
    QTimer::singleShot(0, [answer] {
        if (!QTest::qWaitFor([] { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }, 5000))
            return;
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        answer(*dialog);
        // A failed check leaves the prompt open; closing it lets the test end.
        if (dialog->isVisible())
            dialog->reject();
    });
    const OfferedChoices offered(&found);
    const bool confirmed
        = textPrompt::InputQuery(QStringLiteral("Connect to server"), QStringLiteral("IP address:"), value);
    if (privatePort)
        *privatePort = offered.chosen(value, FoundCopies::PrivatePortRole);
    return confirmed;
}

QByteArrayList splitRecord(const QByteArray& strings)
{
    return strings.isEmpty() ? QByteArrayList() : strings.split('|');
}

}  // namespace

// The list of copies found on the network, as a browser fills it, and the
// address prompt that shows it.
class FoundCopiesTest final : public QObject {
    Q_OBJECT

private slots:
    void addedRemovedAndRenamed();
    void unusableEntriesAreNotListed_data();
    void unusableEntriesAreNotListed();
    void namesArePlainTextBesideTheAddress_data();
    void namesArePlainTextBesideTheAddress();
    void theListIsBounded();
    void thePrivatePortOffered_data();
    void thePrivatePortOffered();
    void theChosenEntryGivesItsPrivatePort_data();
    void theChosenEntryGivesItsPrivatePort();
    void promptWithoutChoicesIsAsBefore();
    void choosingAnEntryFillsTheField();
    void enterOnAnEntryConfirms();
    void anEntryLeavingChoosesNoOther_data();
    void anEntryLeavingChoosesNoOther();
    void theListFollowsTheNetworkWhileOpen();
    void aFloodDoesNotStallThePrompt();
};

void FoundCopiesTest::addedRemovedAndRenamed()
{
    FoundCopies found(Port, nullptr);
    found.found("a", "ann@one", "10.231.0.1", Port);
    found.found("b", "bob@two", "10.231.0.2", Port);
    QCOMPARE(rows(found), QStringList({"10.231.0.1  ann@one", "10.231.0.2  bob@two"}));
    QCOMPARE(found.index(1, 0).data(Qt::EditRole).toString(), "10.231.0.2");

    found.found("a", "ann@one #2", "10.231.0.3", Port);
    QCOMPARE(rows(found), QStringList({"10.231.0.3  ann@one #2", "10.231.0.2  bob@two"}));
    found.lost("a");
    QCOMPARE(rows(found), QStringList({"10.231.0.2  bob@two"}));
    found.lost("never seen");
    found.clear();
    QCOMPARE(rows(found), QStringList());
}

void FoundCopiesTest::unusableEntriesAreNotListed_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("another port") << "10.231.0.1" << 977;
    QTest::newRow("IPv6") << "fe80::1" << int(Port);
    QTest::newRow("a name") << "host.local" << int(Port);
    QTest::newRow("empty") << "" << int(Port);
    QTest::newRow("any address") << "0.0.0.0" << int(Port);
    QTest::newRow("broadcast") << "255.255.255.255" << int(Port);
    QTest::newRow("multicast") << "224.0.0.251" << int(Port);
    QTest::newRow("short form") << "10.1" << int(Port);
    QTest::newRow("trailing text") << "10.231.0.1 x" << int(Port);
}

void FoundCopiesTest::unusableEntriesAreNotListed()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    FoundCopies found(Port, nullptr);
    found.found("k", "mallory", address, quint16(port));
    QCOMPARE(rows(found), QStringList());
    // A listed entry that turns unusable leaves the list.
    found.found("k", "mallory", "10.231.0.9", Port);
    QCOMPARE(found.rowCount(), 1);
    found.found("k", "mallory", address, quint16(port));
    QCOMPARE(rows(found), QStringList());
}

void FoundCopiesTest::namesArePlainTextBesideTheAddress_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("markup") << "<b>big</b> <img src=x> &amp;"
                            << "<b>big</b> <img src=x> &amp;";
    QTest::newRow("line breaks") << "one\ntwo\r\nthree" << QString::fromUtf8("one\ufffdtwo\ufffd\ufffdthree");
    QTest::newRow("line separator") << "one\u2028two" << QString::fromUtf8("one\ufffdtwo");
    QTest::newRow("paragraph separator") << "one\u2029two" << QString::fromUtf8("one\ufffdtwo");
    QTest::newRow("bidirectional override")
        << QString::fromUtf8("evil\u202e1.0.0.01") << QString::fromUtf8("evil\ufffd1.0.0.01");
    QTest::newRow("long") << QString(100, 'n') << QString(FoundCopies::MaxNameLength, 'n') + QChar(0x2026);
}

void FoundCopiesTest::namesArePlainTextBesideTheAddress()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    FoundCopies found(Port, nullptr);
    found.found("k", name, "10.231.0.1", Port);
    QCOMPARE(rows(found), QStringList("10.231.0.1  " + shown));
}

void FoundCopiesTest::theListIsBounded()
{
    FoundCopies found(Port, nullptr);
    for (int i = 0; i < FoundCopies::Kept + 50; ++i)
        found.found(QString::number(i), QStringLiteral("copy %1").arg(i), "10.231.1.1", Port);
    QCOMPARE(found.rowCount(), FoundCopies::Bound);
    QVERIFY(!found.contains(QString::number(FoundCopies::Bound)));

    // The others wait, in the order found and as last found, for room.
    found.found("201", "renamed", "10.231.1.2", Port);
    found.found("202", "unusable", "224.0.0.1", Port);
    found.lost("0");
    found.lost("1");
    found.lost("200");
    found.lost("2");
    QCOMPARE(found.rowCount(), FoundCopies::Bound);
    QCOMPARE(rows(found).mid(FoundCopies::Bound - 3),
             QStringList({"10.231.1.2  renamed", "10.231.1.1  copy 203", "10.231.1.1  copy 204"}));

    // Those beyond what is kept were let go.
    for (int i = 0; i < FoundCopies::Kept; ++i)
        found.lost(QString::number(i));
    QCOMPARE(found.rowCount(), 0);
}

void FoundCopiesTest::thePrivatePortOffered_data()
{
    QTest::addColumn<QByteArrayList>("txt");
    QTest::addColumn<int>("privatePort");
    const QByteArray longValue = "private=" + QByteArray(300, '7');
    const QByteArray filler(255, 'x');
    QTest::newRow("what a copy announces") << splitRecord("txtvers=1|private=6529") << 6529;
    QTest::newRow("the order of keys") << splitRecord("private=6529|txtvers=1") << 6529;
    QTest::newRow("keys in another case") << splitRecord("TxtVers=1|PRIVATE=6529") << 6529;
    QTest::newRow("other keys beside") << splitRecord("txtvers=1|colour=blue|private=6529|=odd|flag") << 6529;
    QTest::newRow("the least port") << splitRecord("txtvers=1|private=1024") << 1024;
    QTest::newRow("the greatest port") << splitRecord("txtvers=1|private=65535") << 65535;
    QTest::newRow("an older copy: empty") << QByteArrayList() << 0;
    QTest::newRow("an older copy: one empty string") << QByteArrayList{QByteArray()} << 0;
    QTest::newRow("no private key") << splitRecord("txtvers=1") << 0;
    QTest::newRow("no version") << splitRecord("private=6529") << 0;
    QTest::newRow("another version") << splitRecord("txtvers=2|private=6529") << 0;
    QTest::newRow("the key alone") << splitRecord("txtvers=1|private") << 0;
    QTest::newRow("an empty value") << splitRecord("txtvers=1|private=") << 0;
    QTest::newRow("a sign") << splitRecord("txtvers=1|private=+6529") << 0;
    QTest::newRow("a leading zero") << splitRecord("txtvers=1|private=06529") << 0;
    QTest::newRow("a space") << splitRecord("txtvers=1|private= 6529") << 0;
    QTest::newRow("trailing text") << splitRecord("txtvers=1|private=6529x") << 0;
    QTest::newRow("hexadecimal") << splitRecord("txtvers=1|private=0x1981") << 0;
    QTest::newRow("a privileged port") << splitRecord("txtvers=1|private=976") << 0;
    QTest::newRow("zero") << splitRecord("txtvers=1|private=0") << 0;
    QTest::newRow("beyond the ports") << splitRecord("txtvers=1|private=65536") << 0;
    QTest::newRow("far beyond, wrapping to a port") << splitRecord("txtvers=1|private=4294973825") << 0;
    QTest::newRow("duplicated: the first counts") << splitRecord("txtvers=1|private=6529|private=7000") << 6529;
    QTest::newRow("duplicated: a bad first hides a good one") << splitRecord("txtvers=1|private=x|private=7000") << 0;
    QTest::newRow("duplicated version: the first counts") << splitRecord("txtvers=2|txtvers=1|private=6529") << 0;
    QTest::newRow("a string longer than DNS carries") << QByteArrayList{"txtvers=1", "private=6529", longValue} << 0;
    QTest::newRow("a record longer than DNS carries")
        << (QByteArrayList{"txtvers=1", "private=6529"} + QByteArrayList(256, filler)) << 0;
    QTest::newRow("a record as long as DNS carries")
        << (QByteArrayList{"txtvers=1", "private=6529"} + QByteArrayList(254, filler)) << 6529;
}

void FoundCopiesTest::thePrivatePortOffered()
{
    QFETCH(QByteArrayList, txt);
    QFETCH(int, privatePort);
    FoundCopies found(Port, nullptr);
    found.found("k", "ann", "10.231.0.1", Port, txt);
    QCOMPARE(rows(found), QStringList("10.231.0.1  ann"));
    QCOMPARE(found.index(0, 0).data(FoundCopies::PrivatePortRole).toInt(), privatePort);
    // Found again without it, the entry offers none.
    found.found("k", "ann", "10.231.0.1", Port);
    QCOMPARE(found.index(0, 0).data(FoundCopies::PrivatePortRole).toInt(), 0);
}

void FoundCopiesTest::theChosenEntryGivesItsPrivatePort_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("confirmed");
    QTest::addColumn<QVariant>("privatePort");
    QTest::newRow("chosen with a click") << "click b"
                                         << "10.231.0.2" << QVariant(quint16(7002));
    QTest::newRow("chosen, then another") << "click b, click a"
                                          << "10.231.0.1" << QVariant(quint16(0));
    QTest::newRow("chosen, then found again with another port") << "click b, b moves"
                                                                << "10.231.0.2" << QVariant(quint16(7003));
    QTest::newRow("chosen, then the field edited") << "click b, type"
                                                   << "10.231.0.29" << QVariant();
    QTest::newRow("chosen, then gone") << "click b, b leaves"
                                       << "10.231.0.2" << QVariant();
    QTest::newRow("a row's address as it stood, never chosen") << ""
                                                               << "10.231.0.2" << QVariant();
}

// The caller learns what the row chosen offers, as long as the answer is
// still the address of that row.
void FoundCopiesTest::theChosenEntryGivesItsPrivatePort()
{
    QFETCH(QString, steps);
    QFETCH(QString, confirmed);
    QFETCH(QVariant, privatePort);
    FoundCopies found(Port, nullptr);
    found.found("a", "ann", "10.231.0.1", Port, {"txtvers=1"});
    found.found("b", "bob", "10.231.0.2", Port, {"txtvers=1", "private=7002"});
    QString value = "10.231.0.2";
    QVariant given;
    const bool accepted = openPrompt(
        found, value,
        [&found, &steps](QDialog& dialog) {
            auto* list = dialog.findChild<ChoiceList*>();
            auto* edit = dialog.findChild<QLineEdit*>();
            const auto click = [list](int row) {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  list->visualRect(list->model()->index(row, 0)).center());
            };
            // Typing goes after the field's text, not over it.
            edit->deselect();
            edit->end(false);
            for (const QString& step : steps.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
                if (step == "click a")
                    click(0);
                else if (step == "click b")
                    click(1);
                else if (step == "b moves")
                    found.found("b", "bob", "10.231.0.2", Port, {"txtvers=1", "private=7003"});
                else if (step == "b leaves")
                    found.lost("b");
                else if (step == "type")
                    QTest::keyClicks(edit, "9", Qt::NoModifier);
            }
            QTest::keyClick(edit, Qt::Key_Return);
        },
        &given);
    QVERIFY(accepted);
    QCOMPARE(value, confirmed);
    QCOMPARE(given, privatePort);
}

void FoundCopiesTest::promptWithoutChoicesIsAsBefore()
{
    FoundCopies found(Port, nullptr);
    QString value = "10.9.8.7";
    QSize withChoices;
    openPrompt(found, value, [&withChoices](QDialog& dialog) {
        withChoices = dialog.size();
        QVERIFY(dialog.findChild<ChoiceList*>()->isHidden());
        QTest::keyClick(dialog.findChild<QLineEdit*>(), Qt::Key_Escape);
    });
    QSize without;
    QTimer::singleShot(0, [&without] {
        QTRY_VERIFY(QApplication::activeModalWidget());
        without = QApplication::activeModalWidget()->size();
        QTest::keyClick(QApplication::activeModalWidget()->findChild<QLineEdit*>(), Qt::Key_Escape);
    });
    textPrompt::InputQuery(QStringLiteral("Connect to server"), QStringLiteral("IP address:"), value);
    QVERIFY(without.isValid());
    QCOMPARE(withChoices, without);
    QCOMPARE(value, "10.9.8.7");
}

void FoundCopiesTest::choosingAnEntryFillsTheField()
{
    FoundCopies found(Port, nullptr);
    found.found("a", "ann", "10.231.0.1", Port);
    found.found("b", "bob", "10.231.0.2", Port);
    QString value = "typed";
    const bool confirmed = openPrompt(found, value, [](QDialog& dialog) {
        auto* list = dialog.findChild<ChoiceList*>();
        auto* edit = dialog.findChild<QLineEdit*>();
        QVERIFY(list->isVisible());
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
        QCOMPARE(view->role(), QAccessible::List);
        QCOMPARE(view->childCount(), 2);
        QCOMPARE(view->child(1)->text(QAccessible::Name), "10.231.0.2  bob");
        // Tab reaches the list from the field; moving in it chooses.
        QCOMPARE(edit->text(), "typed");
        QTest::keyClick(edit, Qt::Key_Tab);
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(edit->text(), "typed");
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(edit->text(), "10.231.0.2");
        const QRect first = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(edit->text(), "10.231.0.1");
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first.center());
    });
    QVERIFY(confirmed);
    QCOMPARE(value, "10.231.0.1");
}

void FoundCopiesTest::enterOnAnEntryConfirms()
{
    FoundCopies found(Port, nullptr);
    found.found("a", "ann", "10.231.0.1", Port);
    found.found("b", "bob", "10.231.0.2", Port);
    QString value;
    const bool confirmed = openPrompt(found, value, [](QDialog& dialog) {
        auto* list = dialog.findChild<ChoiceList*>();
        QTest::keyClick(dialog.findChild<QLineEdit*>(), Qt::Key_Tab);
        QTRY_VERIFY(list->hasFocus());
        QTest::keyClick(list, Qt::Key_End);
        QTest::keyClick(list, Qt::Key_Return);
    });
    QVERIFY(confirmed);
    QCOMPARE(value, "10.231.0.2");
}

void FoundCopiesTest::anEntryLeavingChoosesNoOther_data()
{
    QTest::addColumn<QString>("leaving");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<QString>("confirmed");
    QTest::newRow("the first, clicked") << "a" << 0 << "10.231.0.1";
    QTest::newRow("the last, clicked") << "c" << 2 << "10.231.0.3";
    QTest::newRow("another than the clicked") << "b" << 0 << "10.231.0.1";
    // Tab makes the first row current without choosing it.
    QTest::newRow("the current row, never chosen") << "a" << -1 << "typed";
    QTest::newRow("none, nothing chosen") << "" << -1 << "typed";
}

// Rows leave as the network says, under the user's hand: only a click or
// a key chooses, so the field keeps what it holds and Enter confirms it.
void FoundCopiesTest::anEntryLeavingChoosesNoOther()
{
    QFETCH(QString, leaving);
    QFETCH(int, clicked);
    QFETCH(QString, confirmed);
    FoundCopies found(Port, nullptr);
    found.found("a", "ann", "10.231.0.1", Port);
    found.found("b", "bob", "10.231.0.2", Port);
    found.found("c", "cy", "10.231.0.3", Port);
    QString value = "typed";
    const bool accepted = openPrompt(found, value, [&found, clicked, leaving](QDialog& dialog) {
        auto* list = dialog.findChild<ChoiceList*>();
        auto* edit = dialog.findChild<QLineEdit*>();
        QTest::keyClick(edit, Qt::Key_Tab);
        QTRY_VERIFY(list->hasFocus());
        if (clicked >= 0)
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualRect(list->model()->index(clicked, 0)).center());
        const QString before = edit->text();
        const QPersistentModelIndex current = list->currentIndex();
        found.lost(leaving);
        QCOMPARE(edit->text(), before);
        if (!current.isValid()) {
            QVERIFY(!list->currentIndex().isValid());
            QVERIFY(!list->selectionModel()->hasSelection());
        }
        QTest::keyClick(list, Qt::Key_Return);
    });
    QVERIFY(accepted);
    QCOMPARE(value, confirmed);
}

void FoundCopiesTest::theListFollowsTheNetworkWhileOpen()
{
    FoundCopies found(Port, nullptr);
    QString value;
    openPrompt(found, value, [&found](QDialog& dialog) {
        auto* list = dialog.findChild<ChoiceList*>();
        QVERIFY(list->isHidden());
        found.found("a", "ann", "10.231.0.1", Port);
        QTRY_VERIFY(list->isVisible());
        QCOMPARE(QAccessible::queryAccessibleInterface(list)->childCount(), 1);
        found.lost("a");
        QTRY_VERIFY(list->isHidden());
        QTest::keyClick(dialog.findChild<QLineEdit*>(), Qt::Key_Escape);
    });
}

void FoundCopiesTest::aFloodDoesNotStallThePrompt()
{
    FoundCopies found(Port, nullptr);
    QString value;
    qint64 longest = -1;
    openPrompt(found, value, [&found, &longest](QDialog& dialog) {
        support::StallMeter meter;
        // Hundreds of names come and go, a few at a turn of the loop.
        int round = 0;
        QTimer flood;
        QObject::connect(&flood, &QTimer::timeout, &flood, [&found, &round] {
            for (int i = 0; i < 20; ++i, ++round)
                found.found(QString::number(round % 600), QString(60, QChar('a' + round % 26)), "10.231.2.1", Port);
            for (int i = 0; i < 10; ++i)
                found.lost(QString::number((round * 7 + i) % 600));
        });
        flood.start(1);
        QVERIFY(support::runLoopUntil([&round] { return round >= 6000; }, 30000));
        flood.stop();
        longest = meter.longestUntilNow();
        QVERIFY(found.rowCount() <= FoundCopies::Bound);
        QTest::keyClick(dialog.findChild<QLineEdit*>(), Qt::Key_Escape);
    });
    QVERIFY(longest >= 0);
    QVERIFY2(longest < 100, qPrintable(QStringLiteral("the loop stalled for %1 ms").arg(longest)));
}

QTEST_MAIN(FoundCopiesTest)
#include "tst_foundcopies.moc"
