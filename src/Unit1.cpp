#include "Unit1.h"

#include "platform/desktop/Attention.h"
#include "platform/desktop/Discovery.h"
#include "platform/desktop/FoundCopies.h"
#include "platform/sockets/HandlerGuard.h"
#include "platform/sockets/TClientSocket.h"
#include "platform/sockets/TServerSocket.h"
#include "platform/widgets/DefaultDisplay.h"
#include "platform/widgets/OfferedChoices.h"
#include "platform/widgets/PngIcon.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TPrivacyPanel.h"
#include "platform/widgets/TSpeedButton.h"
#include "platform/widgets/TStatusBar.h"

#include <QColor>
#include <QFont>
#include <QScopeGuard>
#include <QVariant>

namespace {

const QString ServerRoleText = QStringLiteral(" I am server ");
const QString ServerRoleRefusedText = QStringLiteral(" I am client ");
const QString ClientConnectedText = QStringLiteral(" Client connected");
const QString ClientRoleText = QStringLiteral(" I am client");
const QString ConnectedToServerText = QStringLiteral("I connected to server");
const QString AddressPromptCaption = QStringLiteral("Connect to server");
const QString AddressPromptLabel = QStringLiteral("IP address:");
const QString NickNamePromptCaption = QStringLiteral("Registration");
const QString NickNamePromptLabel = QStringLiteral("Your nickname:");
const QString NotReadingText = QStringLiteral("Not sent: the partner is not reading");
const QString NotDeliveredText = QStringLiteral("Not delivered: back in the input box");

QString failureLine(const QString& address)
{
    return QStringLiteral("Connection to ") + address + QStringLiteral(" failed");
}

// 8 points at 96 pixels per inch; the layout was drawn for a text height of 13.
QFont windowFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}
constexpr int DesignTextHeight = 13;

// A typed address is tried on the private port first, for this long: a
// refused port fails at once, and a dropped one must not hold up the plain
// port for long. Two seconds take a connect whose first SYN was lost (the
// system resends it after one second) and a handshake on any LAN. The plain
// attempt has what is left of the usual limit, so the failure line comes
// no later than before.
constexpr int PrivateFirstLimitMs = 2'000;
constexpr int PlainAfterPrivateLimitMs = TClientWinSocket::AttemptLimitMs - PrivateFirstLimitMs;

}  // namespace

TForm1::TForm1()
    : TForm1(wire::Port, wire::PrivatePort)
{
}

TForm1::TForm1(quint16 port, quint16 privatePort)
    : TForm(windowFont(), DesignTextHeight)
    , chatPort(port)
    , privatePort(privatePort)
{
    // Socket events reach the user as every other handler's errors do.
    handlerGuard::install(defaultDisplay::guard);
    createComponents();
    defaultDisplay::guard([this] { Form1Create(); });
}

void TForm1::createComponents()
{
    setWindowTitle(QStringLiteral("Quillory"));
    setWindowIcon(pngIcon(QStringLiteral(":/icons/quillory-%1.png"), {16, 32, 48}));
    setBounds(304, 145, 422, 453);

    Memo1 = new TMemo(clientArea());
    place(Memo1, 0, 0, 409, 281);
    Memo1->setPlainText(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("History"));
    Memo1->setScrollback(10'000, 10'000'000);

    Memo2 = new TMemo(clientArea());
    place(Memo2, 0, 296, 409, 57);
    Memo2->setPlainText(QStringLiteral("Memo2"));
    Memo2->setAccessibleName(QStringLiteral("Message"));
    setTabOrder(Memo1, Memo2);
    // A press in the history moves the focus here, so its selection is
    // copied from here.
    Memo2->setCopyFallback(Memo1);
    Memo2->enableUndo();

    SpeedButton1 = new TSpeedButton(QStringLiteral("connect to server"), clientArea());
    place(SpeedButton1, 8, 384, 129, 25);
    // Added for keyboard and screen-reader users; the button takes no focus.
    SpeedButton1->setShortcutKeys(QStringLiteral("Ctrl+O"));

    // In the room the layout leaves beside the button, above the status bar:
    // every control and panel keeps its place and text, and nothing the
    // peer sends can reach it.
    PrivacyPanel1 = new TPrivacyPanel(clientArea());
    place(PrivacyPanel1, 145, 357, 264, 60);

    StatusBar1 = new TStatusBar(3, scaled(120), QColor(128, 128, 128), this);
    alignBottom(StatusBar1, 33);
    StatusBar1->setPanelDescription(0, QStringLiteral("Status"));
    StatusBar1->setPanelDescription(RolePanel, QStringLiteral("Role"));
    StatusBar1->setPanelDescription(EventPanel, QStringLiteral("Connection"));

    ClientSocket1 = new TClientSocket(chatPort, this);
    ServerSocket1 = new TServerSocket(chatPort, wire::ListenQueue, this);
    ServerSocket2 = new TServerSocket(privatePort, wire::ListenQueue, this);
    ServerSocket2->setPrivate(true);
    attention = new Attention(this);
    announcer = discovery::announcer(chatPort, this);
    foundCopies = new FoundCopies(chatPort, this);
    discovery::browse(foundCopies, this);

    OnActivate.set(&handlerOwner, [this] { FormActivate(); });
    OnClose.set(&handlerOwner, [this] { Form1Close(); });
    Memo1->OnMouseDown.set(&handlerOwner, [this] { Memo1MouseDown(); });
    SpeedButton1->OnClick.set(&handlerOwner, [this] { SpeedButton1Click(); });
    Memo2->OnKeyDown.set(&handlerOwner, [this](int& key, TShiftState shift) { Memo2KeyDown(key, shift); });
    ServerSocket1->OnClientConnect.set(&handlerOwner,
                                       [this](TServerClientWinSocket* s) { ServerSocket1ClientConnect(s); });
    ServerSocket1->OnClientRead.set(&handlerOwner, [this](TServerClientWinSocket* s) { ServerSocket1ClientRead(s); });
    ServerSocket2->OnClientConnect.set(&handlerOwner,
                                       [this](TServerClientWinSocket* s) { ServerSocket1ClientConnect(s); });
    ServerSocket2->OnClientRead.set(&handlerOwner, [this](TServerClientWinSocket* s) { ServerSocket1ClientRead(s); });
    ServerSocket1->OnClientDisconnect.set(&handlerOwner,
                                          [this](TServerClientWinSocket* s) { ServerSocket1ClientDisconnect(s); });
    ServerSocket2->OnClientDisconnect.set(&handlerOwner,
                                          [this](TServerClientWinSocket* s) { ServerSocket1ClientDisconnect(s); });
    ClientSocket1->OnConnect.set(&handlerOwner, [this](TCustomWinSocket* s) { ClientSocket1Connect(s); });
    ClientSocket1->OnDisconnect.set(&handlerOwner, [this](TCustomWinSocket* s) { ClientSocket1Disconnect(s); });
    ClientSocket1->OnError.set(
        &handlerOwner, [this](TCustomWinSocket* s, TErrorEvent e, int& code) { ClientSocket1Error(s, e, code); });
    ClientSocket1->OnRead.set(&handlerOwner, [this](TCustomWinSocket* s) { ClientSocket1Read(s); });
    PrivacyPanel1->OnDifferentCode.set(&handlerOwner, [this] { PrivacyPanel1DifferentCode(); });
}

void TForm1::Form1Create()
{
    Memo1->clear();
    Memo2->clear();
    Busy = false;
    TakeServerRole();
}

void TForm1::FormActivate()
{
    Memo2->setFocus();
}

void TForm1::Form1Close()
{
    StopServing();
}

void TForm1::Memo1MouseDown()
{
    Memo2->setFocus();
}

void TForm1::Memo2KeyDown(int& Key, TShiftState)
{
    if (Key != VK_RETURN)
        return;
    // Nothing more goes to a partner that has stopped reading: the line
    // stays as typed, and the Enter does not break it.
    if (PartnerStoppedReading()) {
        StatusBar1->setPanelText(EventPanel, NotReadingText);
        Key = 0;
        return;
    }
    // The line as it stood when Enter was pressed: socket events may write
    // into the box while the nickname prompt is open.
    const QString box = Memo2->text();
    GivenBack.keepIfStandingIn(box);
    const QString line = LineTyped(box);
    if (NickName.isEmpty()) {
        InputQuery(NickNamePromptCaption, NickNamePromptLabel, NickName);
        // This Enter belonged to the prompt: no line break after the box is emptied.
        Key = 0;
    }
    // Lines given back go out first, once a partner is there to take them;
    // an Enter that resends them and has no line of its own sends no more.
    const bool resending = PartnerConnected() && !GivenBack.isEmpty();
    const bool sendsLine = !resending || !line.isEmpty();
    if ((resending && !SendGivenBack()) || (sendsLine && !SendLine(line))) {
        // The failure is told in the box, under the line, which stays; the
        // Enter has been used.
        Key = 0;
        return;
    }
    EmptyInputBox();
}

QString TForm1::LineTyped(const QString& box) const
{
    // What was typed after the lines given back; the failure lines written
    // under it are never sent as a message.
    QString typed = GivenBack.after(box);
    const QString failure = failureLine(ServerAddress) + QLatin1Char('\n');
    while (typed.endsWith(failure))
        typed.chop(failure.size());
    return TMemo::lastLineOf(typed);
}

bool TForm1::SendLine(const QString& line)
{
    // The bytes leave first and the own line shows after, also when the
    // send fails and raises.
    const auto echo = qScopeGuard([this, &line] { Memo1->addLine(wire::historyLine(NickName, line)); });
    return SendToPeer(wire::message(NickName, line), line);
}

bool TForm1::SendGivenBack()
{
    // Whole and in order; one that fails stays given back with the rest.
    for (; !GivenBack.isEmpty(); GivenBack.removeFirst())
        if (!SendLine(GivenBack.first()))
            return false;
    return true;
}

void TForm1::EmptyInputBox()
{
    // Lines given back stay until they are sent again.
    Memo2->clear();
    if (!GivenBack.isEmpty())
        Memo2->insertLineAtStart(GivenBack.text());
}

TCustomWinSocket* TForm1::ConnectionOfTheRole() const
{
    if (IsServer) {
        const TServerSocket* server = ServerOfThePartner;
        return server && server->activeConnections() > 0 ? server->connection(0) : nullptr;
    }
    return ClientSocket1->socket();
}

bool TForm1::PartnerConnected() const
{
    const TCustomWinSocket* connection = ConnectionOfTheRole();
    return connection && connection->connected();
}

bool TForm1::PartnerStoppedReading() const
{
    const TCustomWinSocket* connection = ConnectionOfTheRole();
    return connection && connection->sendQueueFull();
}

bool TForm1::SendToPeer(const QByteArray& message, const QString& line)
{
    TCustomWinSocket* connection = ConnectionOfTheRole();
    return !connection
        || connection->sendText(message, &handlerOwner, [this, line] { LineNotDelivered(line); }) == SendOutcome::Sent;
}

void TForm1::ShowWhatThePartnerSent()
{
    // Ending the connection would discard what arrived and is not shown yet.
    if (TCustomWinSocket* partner = ConnectionOfTheRole())
        partner->showWhatArrived();
}

void TForm1::LineNotDelivered(const QString& line)
{
    // Ahead of what has been typed since, so the caret stays where it is.
    GivenBack.keepIfStandingIn(Memo2->text());
    GivenBack.add(line);
    Memo2->insertLineAtStart(line);
    StatusBar1->setPanelText(EventPanel, NotDeliveredText);
}

void TForm1::SpeedButton1Click()
{
    // Ending the connection makes this copy a server again before it asks.
    if (ClientSocket1->active())
        ClientSocket1->setActive(false);
    QString address = ServerAddress;
    // The copies found on the network stand under the field, to choose from.
    const OfferedChoices offered(foundCopies);
    if (!InputQuery(AddressPromptCaption, AddressPromptLabel, address))
        return;
    ServerAddress = address;
    // A listed copy is reached on the private port it offers, if any; a
    // typed address on this program's own.
    const QVariant listed = offered.chosen(address, FoundCopies::PrivatePortRole);
    const quint16 privatePortTried = listed.isValid() ? listed.value<quint16>() : privatePort;
    OfferedPrivacy = listed.isValid() && privatePortTried != discovery::NoPrivatePort;
    // An earlier attempt may have connected while the prompt was open.
    if (ClientSocket1->active())
        ClientSocket1->setActive(false);
    ShowWhatThePartnerSent();
    IsServer = false;
    StopServing();
    ClientSocket1->setAddress(ServerAddress);
    if (privatePortTried != discovery::NoPrivatePort)
        Reach(privatePortTried, true, PrivateFirstLimitMs);
    else
        Reach(chatPort, false, TClientWinSocket::AttemptLimitMs);
    StatusBar1->setPanelText(RolePanel, ClientRoleText);
    GivenBack.keepIfStandingIn(Memo2->text());
    EmptyInputBox();
}

void TForm1::Reach(quint16 portTried, bool privately, int attemptLimitMs)
{
    TryingPrivately = privately;
    ClientSocket1->setPort(portTried);
    ClientSocket1->setPrivate(privately);
    ClientSocket1->setAttemptLimit(attemptLimitMs);
    ClientSocket1->setActive(true);
}

void TForm1::StopServing()
{
    // Listed only while it listens.
    announcer->withdraw();
    ServerSocket1->setActive(false);
    ServerSocket2->setActive(false);
    PrivacyPanel1->connectionEnded();
}

void TForm1::TakeServerRole()
{
    try {
        ServerSocket1->setActive(true);
        OfferPrivacy();
        ClientSocket1->setActive(false);
        IsServer = true;
        StatusBar1->setPanelText(RolePanel, ServerRoleText);
        // Listed on the network only while it would take a partner.
        if (!Busy)
            announcer->announce(ServerSocket2->active() ? privatePort : discovery::NoPrivatePort);
    } catch (const std::exception&) {
        // Another copy holds the port, or it needs privileges this copy lacks.
        StopServing();
        IsServer = false;
        StatusBar1->setPanelText(RolePanel, ServerRoleRefusedText);
    }
}

void TForm1::OfferPrivacy()
{
    if (privatePort == discovery::NoPrivatePort)
        return;
    try {
        ServerSocket2->setActive(true);
    } catch (const std::exception&) {
        // The port is taken: this copy simply offers no private channel.
    }
}

void TForm1::ServerSocket1ClientConnect(TServerClientWinSocket* Socket)
{
    StatusBar1->setPanelText(EventPanel, ClientConnectedText);
    announcer->withdraw();
    if (!Busy) {
        Busy = true;
        ServerOfThePartner = Socket->isPrivate() ? ServerSocket2 : ServerSocket1;
        PrivacyPanel1->showCode(Socket->privateCode());
    } else {
        TurnAway(Socket);
    }
    Memo2->setFocus();
}

void TForm1::ServerSocket1ClientDisconnect(TServerClientWinSocket* Socket)
{
    // Only the window's own panel follows the partner's end: the roles
    // and the status bar stay as they are.
    if (Socket == ConnectionOfTheRole())
        PrivacyPanel1->connectionEnded();
}

void TForm1::TurnAway(TServerClientWinSocket* Socket)
{
    // A peer gone before it heard the notice is no concern of the user.
    Socket->sendAndClose(wire::busyNotice());
}

void TForm1::ServerSocket1ClientRead(TServerClientWinSocket* Socket)
{
    ShowReceivedText(Socket);
}

void TForm1::ClientSocket1Connect(TCustomWinSocket* Socket)
{
    TryingPrivately = false;
    StatusBar1->setPanelText(EventPanel, ConnectedToServerText);
    // Never less private than the copy offered without saying so.
    if (OfferedPrivacy && !Socket->isPrivate())
        PrivacyPanel1->warnLessPrivateThanOffered();
    else
        PrivacyPanel1->showCode(Socket->privateCode());
}

void TForm1::ClientSocket1Disconnect(TCustomWinSocket*)
{
    PrivacyPanel1->connectionEnded();
    TakeServerRole();
}

void TForm1::ClientSocket1Error(TCustomWinSocket*, TErrorEvent, int& ErrorCode)
{
    ErrorCode = 0;
    // The plain port is tried next, within what is left of the usual limit.
    if (TryingPrivately) {
        // Something took the private connection and broke the channel, maybe
        // someone in the middle: the plain conversation says so.
        if (ClientSocket1->socket()->reachedPeer())
            OfferedPrivacy = true;
        Reach(chatPort, false, PlainAfterPrivateLimitMs);
        return;
    }
    // Deliberately the input box, not the history: users know it there.
    Memo2->addLine(failureLine(ServerAddress));
}

void TForm1::ClientSocket1Read(TCustomWinSocket* Socket)
{
    ShowReceivedText(Socket);
}

void TForm1::PrivacyPanel1DifferentCode()
{
    // Someone may be in the middle: the panel tells why it ended.
    if (TCustomWinSocket* connection = ConnectionOfTheRole())
        connection->close();
}

void TForm1::ShowReceivedText(TCustomWinSocket* Socket)
{
    const QString text = Socket->receiveText();
    Memo1->addLine(text);
    attention->ask(text);
}
