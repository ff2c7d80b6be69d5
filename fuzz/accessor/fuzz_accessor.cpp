// libFuzzer target of the accessor link's reply handling through the connect
// sequence and its restarts.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "accessorfuzz.h"
#include "dml/dus_testing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every trace is formatted into the capture sink, none is written: the
    // records are under test, the output only slows the run.
    dml::testing::control::outputToNothing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    if (!zarn::dvcprx::epc_tavik::fuzz::runAccessorInput(data, size, &why)) {
        std::fputs(why.c_str(), stderr);
        std::abort();
    }
    return 0;
}
