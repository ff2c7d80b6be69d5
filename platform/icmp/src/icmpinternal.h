#pragma once

// Hook of the ICMP helper for its test double: the four calls go through a
// table of functions that the double replaces. Not part of the interface the
// module compiles against.

#include "icmpapi.h"

namespace icmpapi::detail {

struct Functions {
    HANDLE (*createFile)();
    DWORD(*sendEcho)
    (HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, void* apcContext, IPAddr sourceAddress,
     IPAddr destinationAddress, void* requestData, WORD requestSize, IP_OPTION_INFORMATION* requestOptions,
     void* replyBuffer, DWORD replySize, DWORD timeout);
    BOOL (*closeHandle)(HANDLE icmpHandle);
    BOOL (*cancelEcho)(HANDLE icmpHandle);
};

// The table the three calls use from now on; null brings back the system's.
// The table must outlive its use.
void setFunctions(const Functions* functions);

// The Linux implementation on ICMP sockets.
const Functions& systemFunctions();

}  // namespace icmpapi::detail
