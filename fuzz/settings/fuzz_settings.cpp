// libFuzzer target of the settings file reader.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "settingsfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    if (!zarn::iface::systemconfig::fuzz::runSettingsInput(data, size, &why)) {
        std::fputs(why.c_str(), stderr);
        std::abort();
    }
    return 0;
}
