#pragma once

#include <QString>
#include <QStringList>

namespace wire {

// Lines the partner did not get, given back to the input box. They stand
// at its start, oldest first, until they are sent again, or until the user
// changes or deletes them, when they become ordinary typed text.
class GivenBackLines final {
public:
    // A failure gives its lines back newest first; each goes ahead of the rest.
    void add(const QString& line);

    bool isEmpty() const;
    QString first() const;
    void removeFirst();

    // The text they make at the start of the box, without its last line break.
    QString text() const;

    // Forgets them unless the box's text still starts with them.
    void keepIfStandingIn(const QString& box);

    // The box's text after them.
    QString after(const QString& box) const;

private:
    QStringList lines;
};

}  // namespace wire
