// libFuzzer target of the ICMP helper's reading of its socket.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "icmpfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    if (!icmpapi::detail::fuzz::runIcmpInput(data, size, &why)) {
        std::fputs(why.c_str(), stderr);
        std::abort();
    }
    return 0;
}
