/*
 * Implements the platform's system services as thin layers over the C library, checking results so
 * that output parameters change only on success.
 */
#include "zarn/lang/Os.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <string.h>
#include <time.h>

namespace zarn::lang::os {

void secureZero(void* data, std::size_t size) {
    explicit_bzero(data, size);
}

bool parseIpv4(const char* text, uint32_t& address) {
    in_addr parsed{};
    // inet_pton gives 1 only for a valid address; 0 means malformed text.
    if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1) {
        return false;
    }
    address = parsed.s_addr;
    return true;
}

bool formatIpv4(uint32_t address, char* text, std::size_t size) {
    in_addr value{};
    value.s_addr = address;
    return text != nullptr && inet_ntop(AF_INET, &value, text, static_cast<socklen_t>(size)) != nullptr;
}

bool localTime(std::time_t when, std::tm& local) {
    std::tm result{};
    if (localtime_r(&when, &result) == nullptr) {
        return false;
    }
    local = result;
    return true;
}

void* loadLibrary(const char* name) {
    // RTLD_NOW resolves undefined symbols here, so a missing one fails the load instead of a later
    // call.
    return dlopen(name, RTLD_NOW);
}

void* findSymbol(void* library, const char* name) {
    return library != nullptr ? dlsym(library, name) : nullptr;
}

}  // namespace zarn::lang::os
