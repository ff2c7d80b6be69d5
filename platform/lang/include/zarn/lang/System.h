#pragma once

#include <cstdint>
#include <string>

namespace zarn::lang {

// The calling thread's last system error.
class System {
public:
    static int32_t getLastErrorCode();
    static std::string getLastErrorString();
};

}  // namespace zarn::lang
