#pragma once

#include <QListView>

class QAbstractItemModel;
class QDialog;
class QLineEdit;

// The list of choices under a prompt's field, kept current with its model
// and shown only while it has rows. Selecting a row (a click, the arrow
// keys) puts its value (EditRole) into the field; a double click or Enter
// on a row also confirms the prompt. Rows are plain text, cut at the end
// where they do not fit.
class ChoiceList final : public QListView {
    Q_OBJECT

public:
    ChoiceList(QAbstractItemModel* choices, QLineEdit* field, QDialog* prompt);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void showWhileFilled();
    void take(const QModelIndex& row);

    QLineEdit* field = nullptr;
};
