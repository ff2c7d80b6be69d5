#include "zarn/lang/System.h"

#include <cerrno>
#include <cstring>

namespace zarn::lang {

namespace {

// strerror_r comes in two shapes: the GNU one gives a pointer to the text
// (perhaps a static one), the POSIX one fills the buffer and gives 0.
[[maybe_unused]] const char* errorText(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* errorText(const char* result, const char*) {
    return result;
}

}  // namespace

int32_t System::getLastErrorCode() {
    return errno;
}

std::string System::getLastErrorString() {
    const int code = errno;
    char buffer[256] = {};
    const char* text = errorText(strerror_r(code, buffer, sizeof buffer), buffer);
    std::string result = text != nullptr ? std::string(text) : "Unknown error " + std::to_string(code);
    // Building the text must not change the error the caller is reporting.
    errno = code;
    return result;
}

}  // namespace zarn::lang
