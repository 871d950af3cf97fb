/* Preloaded into the port helper by its tests: when the dynamic loader runs
 * it, it leaves a file where PRELOAD_MARKER says. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void mark(void)
{
    const char* path = getenv("PRELOAD_MARKER");
    if (path)
        close(open(path, O_WRONLY | O_CREAT, 0644));
}
