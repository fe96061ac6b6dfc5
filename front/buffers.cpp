// Heap buffers of the commands, with the message of a failed allocation.
#include <cstdio>
#include <cstdlib>

#include "lx410FWxx.h"

int AllocateBuffer(HeapBytes& buffer, uint32_t size)
{
    buffer.reset(static_cast<uint8_t*>(std::malloc(size)));
    if (!buffer) {
        std::printf("Memory allocate error = %ld\n", static_cast<long>(size));
        return kExitNoMemory;
    }
    return 0;
}
