// The request primitive: every driver request is one ioctl on the device node
// with the envelope on the stack.
#include "channel.h"

#include <sys/ioctl.h>

#include <cerrno>

namespace {

// A request is sent again after this many interruptions at most: each one is
// a signal delivered while the driver waited, and only a driver that fails
// with EINTR for no signal at all could ask for more.
constexpr int kMaxInterruptedCalls = 100;

} // namespace

int g_hDriver = -1;
uint32_t g_lastError = 0;

bool CallDeviceIOControl(int descriptor, uint32_t code, void* inBuffer, uint32_t inSize,
                         void* outBuffer, uint32_t outSize, uint32_t* bytesReturned, void*)
{
    if (descriptor == -1) return false;
    _XHC_IOCTL_PACKET packet;
    packet.InBuffer = inBuffer;
    packet.InSize = inSize;
    packet.OutBuffer = outBuffer;
    packet.OutSize = outSize;
    packet.BytesReturned = 0;
    // A driver whose wait a signal interrupts has done nothing: ask again.
    int result;
    int interruptions = 0;
    do {
        result = ::ioctl(descriptor, static_cast<unsigned long>(code), &packet);
    } while (result == -1 && errno == EINTR && ++interruptions <= kMaxInterruptedCalls);
    if (result == 0) {
        *bytesReturned = packet.BytesReturned;
        return true;
    }
    g_lastError = static_cast<uint32_t>(result);
    return false;
}
