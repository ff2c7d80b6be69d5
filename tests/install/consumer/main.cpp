// Uses the installed headers and libraries: a controller-state client of the
// module's interface, the framework's phase names and a diagnostic record.

#include <epc_tavik2/IControllerState.h>

#include <cstdio>
#include <cstring>

#include <dml/dus.h>
#include <zarn/iface/pri2/Module.h>

int main() {
    const char* phase = zarn::iface::pri2::toString(zarn::iface::pri2::Phase::Connect);
    if (std::strcmp(phase, "Connect") != 0) {
        std::printf("unexpected phase name %s\n", phase);
        return 1;
    }
    std::printf("consumer: built against the installed interfaces, phase %s\n", phase);
    return 0;
}
