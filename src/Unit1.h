#pragma once

#include "conversation/GivenBackLines.h"
#include "conversation/Wire.h"
#include "platform/desktop/Discovery.h"
#include "platform/widgets/TForm.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TextPrompt.h"

#include <QString>

class Attention;
class FoundCopies;
class TClientSocket;
class TCustomWinSocket;
class TServerClientWinSocket;
class TServerSocket;
class TSpeedButton;
class TPrivacyPanel;
class TStatusBar;
enum class TErrorEvent;

// The main window: the history box, the input box, the connect button, the
// status bar, the privacy panel, the two sockets and the state of the
// conversation.
class TForm1 final : public TForm {
    Q_OBJECT

public:
    // The program's own ports.
    TForm1();
    // Copies on ports of their own, for tests that run side by side; a
    // private port of discovery::NoPrivatePort makes a copy that neither
    // offers nor tries the private channel, as older copies do.
    TForm1(quint16 port, quint16 privatePort);

    TMemo* Memo1 = nullptr;
    TMemo* Memo2 = nullptr;
    TClientSocket* ClientSocket1 = nullptr;
    TServerSocket* ServerSocket1 = nullptr;
    // The private channel's listener beside ServerSocket1; it shares its
    // handlers, and the first peer on either becomes the partner.
    TServerSocket* ServerSocket2 = nullptr;
    TSpeedButton* SpeedButton1 = nullptr;
    TStatusBar* StatusBar1 = nullptr;
    TPrivacyPanel* PrivacyPanel1 = nullptr;

    // The status bar's panels: the role, and the last connection event.
    static constexpr int RolePanel = 1;
    static constexpr int EventPanel = 2;

    QString ServerAddress;
    QString NickName;
    bool IsServer = false;
    bool Busy = false;

    // The prompt both questions use; tests answer it without a dialog.
    textPrompt::Query InputQuery = textPrompt::InputQuery;

private:
    void createComponents();

    // The event handlers: each is named by its component and its event.
    void Form1Create();
    void FormActivate();
    void Form1Close();
    void Memo1MouseDown();
    void Memo2KeyDown(int& Key, TShiftState Shift);
    void SpeedButton1Click();

    void ServerSocket1ClientConnect(TServerClientWinSocket* Socket);
    void ServerSocket1ClientRead(TServerClientWinSocket* Socket);
    void ServerSocket1ClientDisconnect(TServerClientWinSocket* Socket);

    void ClientSocket1Connect(TCustomWinSocket* Socket);
    void ClientSocket1Disconnect(TCustomWinSocket* Socket);
    void ClientSocket1Error(TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode);
    void ClientSocket1Read(TCustomWinSocket* Socket);

    void PrivacyPanel1DifferentCode();

    // The steps the handlers share, each named for what it does rather than
    // for a component and an event.
    void TakeServerRole();
    // Listens on the private port too, where it can; silent where it cannot.
    void OfferPrivacy();
    void StopServing();
    // The attempts of the connect command: on a private port first, where
    // one is known, then on the plain port.
    void Reach(quint16 portTried, bool privately, int attemptLimitMs);
    void TurnAway(TServerClientWinSocket* Socket);
    // The partner in the server role, the server in the client role.
    TCustomWinSocket* ConnectionOfTheRole() const;
    bool PartnerConnected() const;
    bool PartnerStoppedReading() const;
    QString LineTyped(const QString& box) const;
    // Echoes the line in the history and sends it, as SendToPeer does.
    bool SendLine(const QString& line);
    bool SendGivenBack();
    // Empties the box but for the lines given back, as they stand in it.
    void EmptyInputBox();
    // Sends on the connection of the role; without one nothing is sent.
    // false when the send failed and the failure was told (SendOutcome.h).
    bool SendToPeer(const QByteArray& message, const QString& line);
    void ShowWhatThePartnerSent();
    void LineNotDelivered(const QString& line);
    void ShowReceivedText(TCustomWinSocket* Socket);

    wire::GivenBackLines GivenBack;
    const quint16 chatPort;
    const quint16 privatePort;
    // Which listener holds the partner, once there is one.
    TServerSocket* ServerOfThePartner = nullptr;
    // The connect command's attempt on a private port is under way; its
    // failure is not the user's, since the plain port comes next.
    bool TryingPrivately = false;
    // The copy chosen from the list offered a private channel.
    bool OfferedPrivacy = false;
    // Asks for the user's attention when text arrives in the background.
    Attention* attention = nullptr;
    // Lists this copy on the network while it would take a partner, and
    // finds the copies that would, for the address prompt.
    discovery::Announcer* announcer = nullptr;
    FoundCopies* foundCopies = nullptr;

    // The owner of the window's hooks on itself and its components. Last,
    // so it goes first: no handler runs while the window is taken down.
    QObject handlerOwner;
};
