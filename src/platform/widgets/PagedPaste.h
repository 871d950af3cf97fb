#pragma once

#include <QObject>
#include <QString>
#include <QTextCursor>
#include <QTimer>

#include <functional>

// A paste too long for one turn of the event loop, put into a text box
// piece by piece, one piece a turn, so that the window and its sockets are
// answered meanwhile. Whatever reads or edits the box first calls finish(),
// which puts the rest in at once: so keys, clicks and the program's own
// writes see the paste whole, in the order they came.
class PagedPaste final : public QObject {
    Q_OBJECT

public:
    // Puts a piece in at the cursor, which ends after it.
    using Insert = std::function<void(QTextCursor& at, const QString& piece)>;
    // Runs once the whole paste stands.
    using Done = std::function<void()>;

    PagedPaste(QObject* parent, Insert insert, Done done);

    // Begins at the cursor with the first piece.
    void start(const QTextCursor& at, const QString& text);
    void finish();
    // Forgets what has not been put in yet, as when the box is emptied.
    void drop();
    bool pending() const { return !rest.isEmpty(); }

private:
    void putNextPiece();

    Insert insert;
    Done done;
    QTextCursor at;
    QString rest;
    qsizetype next = 0;
    QTimer turn;
};
