#pragma once

// What two copies exchange over one TCP connection, the same in both
// directions:
//
//   message      nickname ":" " " line    no length, no terminator
//   busy notice  " I am Busy "            sent to a peer that is turned away,
//                                         then the connection is closed
//
// There is no greeting, acknowledgement or farewell. Text goes out as UTF-8;
// what arrives is read by ReceivedText.

#include <QByteArray>
#include <QString>

namespace wire {

inline constexpr quint16 Port = 976;
// The private channel's port beside Port: above 1023, so listening on it
// takes no privilege; unassigned by IANA; and below every system's range
// for the local ports of outgoing connections, so none of those holds it.
inline constexpr quint16 PrivatePort = 6529;
inline constexpr int ListenQueue = 5;

QByteArray busyNotice();

// The line as the sender's own history shows it: no space after the colon.
QString historyLine(const QString& nickName, const QString& line);

// The bytes handed to the connection in one send.
QByteArray message(const QString& nickName, const QString& line);

// Dotted IPv4 text, the only form of address a copy connects to: no name
// is ever looked up. The address in host order, on success.
bool parseIpv4(const QString& text, quint32& address);

}  // namespace wire
