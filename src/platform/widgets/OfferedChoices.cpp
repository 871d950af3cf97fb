#include "platform/widgets/OfferedChoices.h"

#include <QAbstractItemModel>
#include <QString>

namespace {

OfferedChoices* standing = nullptr;

}  // namespace

OfferedChoices::OfferedChoices(QAbstractItemModel* choices)
    : choices(choices)
    , previous(standing)
{
    standing = this;
}

OfferedChoices::~OfferedChoices()
{
    standing = previous;
}

QAbstractItemModel* OfferedChoices::current()
{
    return standing ? standing->choices : nullptr;
}

void OfferedChoices::choose(const QModelIndex& row)
{
    if (standing && row.model() == standing->choices)
        standing->chosenRow = row;
}

QVariant OfferedChoices::chosen(const QString& answer, int role) const
{
    if (!chosenRow.isValid() || chosenRow.data(Qt::EditRole).toString() != answer)
        return {};
    return chosenRow.data(role);
}
