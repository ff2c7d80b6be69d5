// libFuzzer target of the boot-ROM console classifier.

#include <cstdlib>

#include "bootromfuzz.h"
#include "dml/dus_testing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every trace is formatted, none is written: the formatting is under test,
    // the output only slows the run.
    dml::testing::control::setTraceLevel(2);
    dml::testing::control::outputToNothing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zarn::dvcprx::tuif::fuzz::runBootromInput(data, size)) {
        std::abort();
    }
    return 0;
}
