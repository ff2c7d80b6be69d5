#pragma once

// The calling thread's last system error, as the platform's own calls leave
// it. Reading it does not change it, so a caller may ask for the number and
// then for the text of the same error.

#include <cstdint>
#include <string>

namespace zarn::lang {

class System {
  public:
    // The error number of the calling thread's last failed system call.
    static int32_t getLastErrorCode();
    // The text the system gives for that error number.
    static std::string getLastErrorString();
};

}  // namespace zarn::lang
