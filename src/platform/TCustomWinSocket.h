#pragma once

#include "conversation/IncomingText.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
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

    // Hands the whole text to the connection. What the system does not take
    // at once is queued and goes out in order. Does nothing unless connected.
    void sendText(const QByteArray& bytes);

    // Takes the text that the last read notice announced: all that had
    // arrived then. A read that ends inside a character waits for the next
    // one, or is announced alone when none comes soon or the stream ends.
    QString receiveText();

    // Ends the connection; the disconnect notice follows inside this call.
    void close();

    // Ends the connection without any notice.
    void closeSilently();

    // The owner's hooks. onError may clear the code; a code left non-zero
    // is raised as ESocketError.
    std::function<void()> onRead;
    std::function<void()> onDisconnect;
    std::function<void(TErrorEvent, int& errorCode)> onError;

protected:
    // Takes over a connected descriptor and starts watching it.
    void adopt(int descriptor);

    // Reports an error; raises it when the hook leaves the code non-zero.
    void error(TErrorEvent event, int code);

private:
    void readable();
    void takeArrived(qsizetype waiting);
    void announce(const QString& text);
    void flush();
    // A call that failed on the stream: report, end the connection, raise.
    void callFailed(TErrorEvent event, int code, const char* api);
    void release();

    int fd = -1;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    QByteArray unsent;
    qsizetype unsentFrom = 0;
    wire::IncomingText incoming;
    QTimer heldTextTimer;
    std::optional<QString> announced;
};
