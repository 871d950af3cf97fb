#pragma once

#include <QByteArrayList>

// What a copy's announcement says beside its name, address and port: the
// strings of its DNS-SD TXT record (RFC 6763), "txtvers=1" and, while it
// listens on a private port too, "private=PORT". Each system's discovery
// hands the record over as these strings, however the system gives it.
namespace txtRecord {

// A port of 0 offers none.
QByteArrayList offering(quint16 privatePort);

// The private port a record offers, or 0. Anyone on the network can
// announce anything: only a record that could come from DNS (strings of
// at most 255 bytes, 65535 in all) and is of version 1 is read; of each
// key, whose case does not count, only its first string; and of the port
// only decimal digits without a leading zero that make 1024 to 65535.
quint16 privatePortOffered(const QByteArrayList& record);

}  // namespace txtRecord
