#include "platform/widgets/OfferedChoices.h"

namespace {

QAbstractItemModel* offered = nullptr;

}  // namespace

OfferedChoices::OfferedChoices(QAbstractItemModel* choices)
    : previous(offered)
{
    offered = choices;
}

OfferedChoices::~OfferedChoices()
{
    offered = previous;
}

QAbstractItemModel* OfferedChoices::current()
{
    return offered;
}
