/*
 * Forwards the four public ICMP calls to a table of functions picked afresh on each call: the one
 * last given to setFunctions, or the system's while none is set. Arguments and results pass
 * through unchanged.
 */
#include <atomic>

#include "icmpapi.h"
#include "icmpinternal.h"

namespace icmpapi::detail {

namespace {
std::atomic<const Functions*> gFunctions{nullptr};

const Functions& current() {
    // Pairs with the release store in setFunctions: a thread that sees a new table also sees what
    // was written before it was set. A call past this load finishes in the table it got.
    const Functions* functions = gFunctions.load(std::memory_order_acquire);
    return functions != nullptr ? *functions : systemFunctions();
}
}  // namespace

void setFunctions(const Functions* functions) {
    gFunctions.store(functions, std::memory_order_release);
}

}  // namespace icmpapi::detail

HANDLE IcmpCreateFile() {
    return icmpapi::detail::current().createFile();
}

DWORD IcmpSendEcho2Ex(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, void* apcContext,
                      IPAddr sourceAddress, IPAddr destinationAddress, void* requestData, WORD requestSize,
                      IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, DWORD replySize,
                      DWORD timeout) {
    return icmpapi::detail::current().sendEcho(icmpHandle, event, apcRoutine, apcContext, sourceAddress,
                                               destinationAddress, requestData, requestSize, requestOptions,
                                               replyBuffer, replySize, timeout);
}

BOOL IcmpCloseHandle(HANDLE icmpHandle) {
    return icmpapi::detail::current().closeHandle(icmpHandle);
}

BOOL IcmpCancelEcho(HANDLE icmpHandle) {
    return icmpapi::detail::current().cancelEcho(icmpHandle);
}
