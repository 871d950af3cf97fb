#include "platform/sockets/Descriptor.h"

#include "platform/sockets/StreamSocket.h"

void Descriptor::reset(qintptr next)
{
    if (valid())
        streams::close(fd);
    fd = next;
}
