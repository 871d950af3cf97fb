#pragma once

#include "platform/Event.h"

#include <QFrame>

class QLabel;
class TSpeedButton;

// Tells, always, whether the conversation is private and, while it is, its
// code, which both people compare: "Same code" marks it checked, and
// "Different code" raises OnDifferentCode, upon which the window ends the
// connection; the panel then says so until it is shown a code. Its texts are its own: the one thing it takes from
// outside is a code, and only six ASCII digits count as one, so nothing a peer sends can ever be shown here. Screen
// readers read its state and code as its description; its actions are buttons that take no focus, so the Tab key still
// moves only between the boxes, with shortcuts for the keyboard.
class TPrivacyPanel final : public QFrame {
    Q_OBJECT

public:
    explicit TPrivacyPanel(QWidget* parent);

    // The connection's code, empty when it is plain: anything but six
    // digits shows the conversation as not private. A new code is not
    // checked yet.
    void showCode(const QString& privateCode);
    // A copy that offered privacy was reached only in the clear: not
    // private, and said so in a way that stands out.
    void warnLessPrivateThanOffered();
    // The connection has ended: not private, but for an end the different
    // codes made, which stays told until the next connection shows its code.
    void connectionEnded();

    bool isPrivate() const;
    bool codeChecked() const;
    QString text() const;

    Event<void()> OnDifferentCode;

private:
    enum class State { NotPrivate, LessThanOffered, Unchecked, Checked, Different };

    void sameCode();
    void differentCode();
    void display(State shown);

    State state = State::NotPrivate;
    QString code;
    QLabel* words = nullptr;
    TSpeedButton* same = nullptr;
    TSpeedButton* different = nullptr;
};
