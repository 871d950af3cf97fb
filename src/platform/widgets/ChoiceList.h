#pragma once

#include <QListView>
#include <QPersistentModelIndex>

class QAbstractItemModel;
class QDialog;
class QLineEdit;

// The list of choices under a prompt's field, kept current with its model
// and shown only while it has rows. Selecting a row with a click or a key
// (the arrow keys, typing) puts its value (EditRole) into the field and
// tells OfferedChoices it was chosen; a double click or Enter on that row
// also confirms the prompt. Rows that come and go choose nothing: when the
// chosen row goes, the field keeps its text and no row is selected or
// current. Rows are plain text, cut at the end where they do not fit.
class ChoiceList final : public QListView {
    Q_OBJECT

public:
    ChoiceList(QAbstractItemModel* choices, QLineEdit* field, QDialog* prompt);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    void showWhileFilled();
    void choose(const QItemSelection& selected);
    void take(const QModelIndex& row);

    QLineEdit* field = nullptr;
    QPersistentModelIndex chosen;
    bool userActing = false;
};
