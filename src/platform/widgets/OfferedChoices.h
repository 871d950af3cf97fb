#pragma once

class QAbstractItemModel;

// The choices a real text prompt shows under its field while an
// OfferedChoices stands: rows whose text (DisplayRole) is shown and whose
// value (EditRole) choosing a row puts into the field. The questions keep
// their signature, so a replaced prompt answers without a dialog as before.
class OfferedChoices final {
public:
    explicit OfferedChoices(QAbstractItemModel* choices);
    ~OfferedChoices();
    OfferedChoices(const OfferedChoices&) = delete;
    OfferedChoices& operator=(const OfferedChoices&) = delete;

    // What the prompt opened now shows, or nullptr.
    static QAbstractItemModel* current();

private:
    QAbstractItemModel* previous = nullptr;
};
