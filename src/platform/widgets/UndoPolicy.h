#pragma once

class QTextDocument;

// When a text box keeps its edits for undo and redo: off until turned on,
// and held off while a paste goes in piece by piece, whose pieces would be
// undone one by one. Holding it off drops the steps before, since Qt's text
// document cannot drop only its oldest steps.
//
// Text the program puts in is no edit of the user's, and undo must not take
// it away; the steps before it are dropped with it, since they were taken
// in a text that no longer stands.
class UndoPolicy final {
public:
    explicit UndoPolicy(QTextDocument& document);

    void turnOn();
    void holdOff();
    void release();
    // After the program has put text in.
    void dropSteps();

private:
    void apply();

    QTextDocument& document;
    bool on = false;
    bool held = false;
};
