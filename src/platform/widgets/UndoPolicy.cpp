#include "platform/widgets/UndoPolicy.h"

#include <QTextDocument>

UndoPolicy::UndoPolicy(QTextDocument& kept)
    : document(kept)
{
    apply();
}

void UndoPolicy::turnOn()
{
    on = true;
    apply();
}

void UndoPolicy::holdOff()
{
    held = true;
    apply();
}

void UndoPolicy::release()
{
    held = false;
    apply();
}

void UndoPolicy::dropSteps()
{
    document.clearUndoRedoStacks();
}

void UndoPolicy::apply()
{
    document.setUndoRedoEnabled(on && !held);
}
