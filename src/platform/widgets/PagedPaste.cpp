#include "platform/widgets/PagedPaste.h"

namespace {

// A few tens of milliseconds of laying out rows at most on the machines
// measured (bench/README.md).
constexpr qsizetype PieceSize = 128 * 1024;

}  // namespace

PagedPaste::PagedPaste(QObject* parent, Insert insertPiece, Done whenDone)
    : QObject(parent)
    , insert(std::move(insertPiece))
    , done(std::move(whenDone))
{
    turn.setSingleShot(true);
    turn.setInterval(0);
    connect(&turn, &QTimer::timeout, this, &PagedPaste::putNextPiece);
}

void PagedPaste::start(const QTextCursor& cursor, const QString& text)
{
    finish();
    at = cursor;
    rest = text;
    next = 0;
    putNextPiece();
}

void PagedPaste::finish()
{
    if (!pending())
        return;
    turn.stop();
    QString piece = rest.sliced(next);
    rest.clear();
    insert(at, piece);
    done();
}

void PagedPaste::drop()
{
    turn.stop();
    rest.clear();
}

void PagedPaste::putNextPiece()
{
    // The last piece goes in as the whole rest does.
    if (rest.size() - next <= PieceSize) {
        finish();
        return;
    }
    // A piece ends after a line break where one is near, or else after a
    // space, so that the rows stay as one insertion would cut them, and
    // never inside a character.
    qsizetype end = next + PieceSize;
    const qsizetype half = next + PieceSize / 2;
    const QStringView secondHalf = QStringView(rest).sliced(half, end - half);
    qsizetype boundary = secondHalf.lastIndexOf(QLatin1Char('\n'));
    if (boundary < 0)
        boundary = secondHalf.lastIndexOf(QLatin1Char(' '));
    if (boundary >= 0)
        end = half + boundary + 1;
    else if (rest[end - 1].isHighSurrogate())
        --end;
    const QString piece = rest.sliced(next, end - next);
    next = end;
    insert(at, piece);
    turn.start();
}
