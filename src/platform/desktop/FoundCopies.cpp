#include "platform/desktop/FoundCopies.h"

#include "conversation/Wire.h"
#include "platform/desktop/ShortText.h"
#include "platform/desktop/TxtRecord.h"

namespace {

// A name as a line of plain text: characters that break or reorder a line
// (line breaks, the line and paragraph separators, bidirectional overrides
// and the other controls) would let a name disguise the address beside it.
QString shownName(const QString& name)
{
    QString shown = shortText(name, FoundCopies::MaxNameLength);
    for (QChar& c : shown) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            c = QChar::ReplacementCharacter;
    }
    return shown;
}

// Only a dotted IPv4 address that one host answers on can be connected to.
bool usableAddress(const QString& text)
{
    quint32 ipv4 = 0;
    if (!wire::parseIpv4(text, ipv4))
        return false;
    const bool multicast = (ipv4 >> 28) == 0xe;
    return ipv4 != 0 && ipv4 != 0xffffffff && !multicast;
}

}  // namespace

FoundCopies::FoundCopies(quint16 port, QObject* parent)
    : QAbstractListModel(parent)
    , port(port)
{
}

void FoundCopies::found(const QString& key, const QString& name, const QString& address, quint16 announcedPort,
                        const QByteArrayList& txt)
{
    if (announcedPort != port || !usableAddress(address)) {
        lost(key);
        return;
    }
    Entry entry{key, address + QStringLiteral("  ") + shownName(name), address, txtRecord::privatePortOffered(txt)};
    const int row = indexOf(entries, key);
    if (row >= 0) {
        entries[row] = entry;
        emit dataChanged(index(row), index(row));
        return;
    }
    const int place = indexOf(waiting, key);
    if (place >= 0) {
        waiting[place] = entry;
    } else if (entries.size() < Bound) {
        beginInsertRows({}, int(entries.size()), int(entries.size()));
        entries.append(entry);
        endInsertRows();
    } else if (entries.size() + waiting.size() < Kept) {
        waiting.append(entry);
    }
}

void FoundCopies::lost(const QString& key)
{
    const int row = indexOf(entries, key);
    if (row < 0) {
        const int place = indexOf(waiting, key);
        if (place >= 0)
            waiting.removeAt(place);
        return;
    }
    beginRemoveRows({}, row, row);
    entries.removeAt(row);
    endRemoveRows();
    if (waiting.isEmpty())
        return;
    beginInsertRows({}, int(entries.size()), int(entries.size()));
    entries.append(waiting.takeFirst());
    endInsertRows();
}

void FoundCopies::clear()
{
    waiting.clear();
    if (entries.isEmpty())
        return;
    beginResetModel();
    entries.clear();
    endResetModel();
}

bool FoundCopies::contains(const QString& key) const
{
    return indexOf(entries, key) >= 0;
}

int FoundCopies::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(entries.size());
}

QVariant FoundCopies::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= entries.size())
        return {};
    const Entry& entry = entries[index.row()];
    if (role == Qt::DisplayRole)
        return entry.text;
    if (role == Qt::EditRole)
        return entry.address;
    if (role == PrivatePortRole)
        return entry.privatePort;
    return {};
}

int FoundCopies::indexOf(const QList<Entry>& list, const QString& key)
{
    for (int at = 0; at < list.size(); ++at) {
        if (list[at].key == key)
            return at;
    }
    return -1;
}
