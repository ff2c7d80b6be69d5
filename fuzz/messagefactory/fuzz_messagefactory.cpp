// libFuzzer target of the R742MNP engine message factory's decoding.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dml/dus_testing.h"
#include "messagefactoryfuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every trace is formatted into the capture sink, none is written: the
    // formatting is under test, the output only slows the run.
    dml::testing::control::outputToNothing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    if (!zarn::dvcprx::epc_tavik::fuzz::runMessageFactoryInput(data, size, &why)) {
        std::fputs(why.c_str(), stderr);
        std::abort();
    }
    return 0;
}
