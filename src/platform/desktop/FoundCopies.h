#pragma once

#include <QAbstractListModel>
#include <QByteArrayList>
#include <QList>
#include <QString>

// The copies found on the network, as a list to choose from: each row
// shows the copy's IPv4 address and then its name (DisplayRole), and
// stands for the address alone (EditRole); the private port the copy
// offers, or 0, is its PrivatePortRole. Anyone on the network can
// announce anything, so only entries with a unicast IPv4 address and the
// port this program connects to are listed, names are shown as plain text
// with control characters replaced and cut to MaxNameLength, and the list
// holds at most Bound entries; further ones wait, up to Kept in all, in
// the order found, and are listed as others leave.
class FoundCopies final : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int Bound = 200;
    static constexpr int Kept = 4 * Bound;
    static constexpr int MaxNameLength = 63;
    static constexpr int PrivatePortRole = Qt::UserRole;

    FoundCopies(quint16 port, QObject* parent);

    // A copy found, or found again with new details, under the browser's
    // own key for it, with the strings of its TXT record (TxtRecord.h). An
    // entry that is no longer usable leaves the list.
    void found(const QString& key, const QString& name, const QString& address, quint16 port,
               const QByteArrayList& txt = {});
    void lost(const QString& key);
    void clear();

    // Listed, not waiting.
    bool contains(const QString& key) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    struct Entry {
        QString key;
        QString text;
        QString address;
        quint16 privatePort = 0;
    };

    static int indexOf(const QList<Entry>& list, const QString& key);

    quint16 port = 0;
    QList<Entry> entries;
    QList<Entry> waiting;
};
