#include "platform/widgets/ChoiceList.h"

#include <QAbstractItemModel>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLineEdit>

namespace {

constexpr int VisibleRows = 6;
constexpr int VisibleCharacters = 40;

}  // namespace

ChoiceList::ChoiceList(QAbstractItemModel* choices, QLineEdit* field, QDialog* prompt)
    : QListView(prompt)
    , field(field)
{
    setModel(choices);
    setAccessibleName(QStringLiteral("Found on the network"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTextElideMode(Qt::ElideRight);
    setWordWrap(false);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QWidget::setTabOrder(field, this);

    connect(choices, &QAbstractItemModel::rowsInserted, this, &ChoiceList::showWhileFilled);
    connect(choices, &QAbstractItemModel::rowsRemoved, this, &ChoiceList::showWhileFilled);
    connect(choices, &QAbstractItemModel::modelReset, this, &ChoiceList::showWhileFilled);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this](const QItemSelection& selected) {
        if (!selected.indexes().isEmpty())
            take(selected.indexes().first());
    });
    connect(this, &QAbstractItemView::activated, prompt, [this, prompt](const QModelIndex& row) {
        take(row);
        prompt->accept();
    });
    showWhileFilled();
}

QSize ChoiceList::sizeHint() const
{
    const int frame = 2 * frameWidth();
    return {fontMetrics().averageCharWidth() * VisibleCharacters + frame,
            fontMetrics().height() * VisibleRows * 5 / 4 + frame};
}

QSize ChoiceList::minimumSizeHint() const
{
    return sizeHint();
}

void ChoiceList::showWhileFilled()
{
    setVisible(model()->rowCount() > 0);
}

void ChoiceList::take(const QModelIndex& row)
{
    field->setText(row.data(Qt::EditRole).toString());
}
