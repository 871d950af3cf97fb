#pragma once

#include <QPersistentModelIndex>
#include <QVariant>

class QAbstractItemModel;
class QString;

// The choices a real text prompt shows under its field while an
// OfferedChoices stands: rows whose text (DisplayRole) is shown and whose
// value (EditRole) choosing a row puts into the field. The questions keep
// their signature, so a replaced prompt answers without a dialog as before;
// what else the chosen row holds the caller asks of its OfferedChoices.
class OfferedChoices final {
public:
    explicit OfferedChoices(QAbstractItemModel* choices);
    ~OfferedChoices();
    OfferedChoices(const OfferedChoices&) = delete;
    OfferedChoices& operator=(const OfferedChoices&) = delete;

    // What the prompt opened now shows, or nullptr.
    static QAbstractItemModel* current();
    // The user chose row of what the prompt shows now.
    static void choose(const QModelIndex& row);

    // What the row the user chose last holds under role, as it stands now,
    // when the answer is still that row's value; else nothing. A row that
    // has left, or an answer edited since, chose nothing.
    QVariant chosen(const QString& answer, int role) const;

private:
    QAbstractItemModel* choices = nullptr;
    OfferedChoices* previous = nullptr;
    QPersistentModelIndex chosenRow;
};
