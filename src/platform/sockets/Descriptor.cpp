#include "platform/sockets/Descriptor.h"

#include <unistd.h>

void Descriptor::reset(int next)
{
    if (fd >= 0)
        ::close(fd);
    fd = next;
}
