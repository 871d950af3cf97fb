#include "platform/widgets/ChoiceList.h"

#include "platform/widgets/CharacterWidth.h"
#include "platform/widgets/OfferedChoices.h"

#include <QAbstractItemModel>
#include <QDialog>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QtMath>

namespace {

constexpr int VisibleRows = 6;
constexpr int VisibleCharacters = 40;

// Key strokes, typing and the mouse are the user's; the selection moves
// for other reasons too, as when the row under it leaves.
bool isUserInput(const QEvent* event)
{
    return event->isInputEvent() || event->type() == QEvent::InputMethod;
}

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
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &ChoiceList::choose);
    // Enter on a row that was only made current (by Tab, say) confirms
    // the field as it stands instead.
    connect(this, &QAbstractItemView::activated, prompt, [this, prompt](const QModelIndex& row) {
        if (row != chosen)
            return;
        take(row);
        prompt->accept();
    });
    showWhileFilled();
}

QSize ChoiceList::sizeHint() const
{
    const int frame = 2 * frameWidth();
    return {qCeil(typicalCharacterWidth(QFontMetricsF(font())) * VisibleCharacters) + frame,
            fontMetrics().height() * VisibleRows * 5 / 4 + frame};
}

QSize ChoiceList::minimumSizeHint() const
{
    return sizeHint();
}

bool ChoiceList::event(QEvent* event)
{
    const QScopedValueRollback acting(userActing, isUserInput(event));
    return QListView::event(event);
}

bool ChoiceList::viewportEvent(QEvent* event)
{
    const QScopedValueRollback acting(userActing, isUserInput(event));
    return QListView::viewportEvent(event);
}

// Qt moves the current row, and with it the selection, to a neighbour
// when their row is removed; a list fed from the network leaves nothing
// current instead, so that neither the field nor Enter takes a row the
// user did not pick.
void ChoiceList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    const int current = currentIndex().row();
    if (current >= start && current <= end)
        selectionModel()->clear();
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void ChoiceList::showWhileFilled()
{
    setVisible(model()->rowCount() > 0);
}

void ChoiceList::choose(const QItemSelection& selected)
{
    if (!userActing)
        return;
    chosen = selected.indexes().isEmpty() ? QModelIndex() : selected.indexes().first();
    if (chosen.isValid())
        take(chosen);
}

void ChoiceList::take(const QModelIndex& row)
{
    field->setText(row.data(Qt::EditRole).toString());
    OfferedChoices::choose(row);
}
