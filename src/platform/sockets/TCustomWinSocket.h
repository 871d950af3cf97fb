#pragma once

#include "conversation/IncomingText.h"
#include "platform/Event.h"
#include "platform/sockets/ChannelCipher.h"
#include "platform/sockets/Descriptor.h"
#include "platform/sockets/SendOutcome.h"
#include "platform/sockets/SendQueue.h"
#include "platform/sockets/SilenceWatch.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

// What went wrong, as the error event reports it.
enum class TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect };

// One connected TCP stream, non-blocking, driven by the GUI thread's event
// loop. It works on the descriptor itself rather than through QTcpSocket:
// the events must tell a peer's orderly close from a reset, and a read must
// take exactly the bytes the system holds at that moment.
class TCustomWinSocket : public QObject {
    Q_OBJECT

public:
    explicit TCustomWinSocket(QObject* parent);
    ~TCustomWinSocket() override;

    TCustomWinSocket(const TCustomWinSocket&) = delete;
    TCustomWinSocket& operator=(const TCustomWinSocket&) = delete;

    bool connected() const;

    // Whether the last connection was made private (PrivateChannel.h), and
    // the code of it its people compare; empty for a plain one.
    bool isPrivate() const;
    QString privateCode() const;

    // Hands the whole text to the connection; SendOutcome.h tells the three
    // ways this ends. Undelivered texts of one failure come back newest first,
    // to an owner that still lives.
    SendOutcome sendText(const QByteArray& bytes, QObject* owner = nullptr, std::function<void()> undelivered = {});

    // Hands the text to the system as far as it takes it at once, then
    // ends the connection: for a peer that is told one thing and let go.
    // Nothing is reported or raised, and nothing the peer sent is read.
    void sendAndClose(const QByteArray& bytes);

    // True while more text waits in the program than a peer that reads
    // would ever leave (SendQueue::Limit): the peer has stopped reading.
    bool sendQueueFull() const;

    // Takes the text that the last read notice announced: what had arrived
    // then, up to a bounded amount. A read that ends inside a character
    // waits for the next one, or is announced alone when none comes soon
    // or the stream ends.
    QString receiveText();

    // Ends the connection at the user's word: what arrived is shown first,
    // then the disconnect notice follows inside this call.
    void close();

    // Shows what the peer sent that is not shown yet, held bytes included,
    // before the program itself ends the stream or a send on it fails, since
    // ending it discards what the system still holds.
    void showWhatArrived();

    // Ends the connection without any notice.
    void closeSilently();

    // The owner's hooks. failed may clear the code; a code left non-zero
    // is raised as ESocketError.
    Event<void()> readyToRead;
    Event<void()> ended;
    Event<void(TErrorEvent, int& errorCode)> failed;

protected:
    // Takes over a connected descriptor and starts watching it; a private
    // one with the cipher of its channel, whose texts are sealed and opened.
    void adopt(Descriptor descriptor, std::unique_ptr<ChannelCipher> channel = nullptr);

    // Reports an error through the hook and raises it when the hook leaves
    // the code non-zero. A failed send also ends the connection first.
    void reportError(TErrorEvent event, int code);

private:
    void readable();
    // Reads at most most bytes, and no more than one read takes, into bytes;
    // returns what streams::receive returned.
    qint64 receive(qsizetype most, QByteArray& bytes);
    // The chat bytes of what was read: as they came, or opened.
    QByteArray opened(const QByteArray& bytes);
    void takeOpened(const QByteArray& bytes);
    // Ends the connection; the disconnect notice follows inside this call.
    void end();
    void streamEnded(int code);
    void take(const QByteArray& bytes);
    void holdUntilDue();
    void heldTextDue();
    void announce(const QString& text);
    void flush();
    // The texts the peer will not get whole, handed back to their senders.
    void giveBackUndelivered(bool evenHandedOver);
    void release();

    Descriptor fd;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    SendQueue outgoing;
    bool sending = false;
    bool readingEnded = false;
    wire::IncomingText incoming;
    QTimer heldTextTimer;
    // Sealing goes on from the loop's next turn.
    QTimer sealingPaused;
    SilenceWatch silence;
    QElapsedTimer clock;
    std::optional<QString> announced;
    // Shared with the queue, which seals with it.
    std::shared_ptr<ChannelCipher> cipher;
    QString code;
};
