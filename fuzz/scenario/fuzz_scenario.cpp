// libFuzzer target of the scenario language's parser.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "scenariofuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    if (!sim::scenario::fuzz::runScenarioInput(data, size, &why)) {
        std::fputs(why.c_str(), stderr);
        std::abort();
    }
    return 0;
}
