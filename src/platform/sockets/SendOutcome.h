#pragma once

// What becomes of a text handed to a connection (TCustomWinSocket::sendText).
// A send ends in one of three ways, and the program needs each of them:
//
//   Sent           The text went to the system or waits in the connection's
//                  queue (SendQueue), whole and in order; without a
//                  connection there is nothing to do. When the connection
//                  fails or ends later, before the peer's system has
//                  acknowledged all of the text, the sender's undelivered
//                  callback runs from the event loop while its owner lives:
//                  the text is given back. A connection the program ends
//                  gives back what its farewell's reset cuts (Farewell.h).
//   FailedAndTold  The send failed inside the call, and the connection's
//                  error hook took the failure (it cleared the code: the
//                  client role writes its failure line). The connection has
//                  ended. The text was not sent; the caller keeps it.
//   raised         The send failed inside the call and the hook left the
//                  code: ESocketError leaves the call (the server role shows
//                  it). The connection has ended; the caller keeps the text.
//
// Whatever the peer sent before a failure is shown before the failure is
// told or raised (TCustomWinSocket::showWhatArrived).
enum class SendOutcome { Sent, FailedAndTold };
