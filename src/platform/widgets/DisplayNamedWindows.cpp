#include "platform/widgets/DisplayNamed.h"

bool displayNamed()
{
    return true;
}
