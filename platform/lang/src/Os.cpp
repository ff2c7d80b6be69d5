#include "zarn/lang/Os.h"

#include "zarn/lang/testing/LocalClock.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <string.h>
#include <time.h>

#include <cmath>
#include <mutex>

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

namespace {

std::mutex gClockMutex;
std::function<std::time_t()> gClock;

// `when` on the simulated clock: as far from its now as `when` is from the
// system's. A second's tick between the caller's read and this one is no
// distance; whole minutes (a minute offset) are kept exactly.
std::time_t onClock(std::time_t when) {
    std::function<std::time_t()> clock;
    {
        std::lock_guard lock(gClockMutex);
        clock = gClock;
    }
    if (!clock) return when;
    const std::time_t distance = when - std::time(nullptr);
    const std::time_t minutes = static_cast<std::time_t>(std::llround(static_cast<double>(distance) / 60.0));
    const std::time_t kept =
        std::llabs(static_cast<long long>(distance - minutes * 60)) <= 2 ? minutes * 60 : distance;
    return clock() + kept;
}

}  // namespace

namespace testing {

void setLocalClock(std::function<std::time_t()> now) {
    std::lock_guard lock(gClockMutex);
    gClock = std::move(now);
}

}  // namespace testing

bool localTime(std::time_t given, std::tm& local) {
    const std::time_t when = onClock(given);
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
