#include "zarn/iface/pri2/pri2_testing.h"

#include "Confirmations.h"
#include "zarn/platform/Trail.h"

namespace zarn::iface::pri2::testing {

std::vector<std::string> confirmations() {
    return detail::Confirmations::instance().lines();
}

void clearConfirmations() {
    detail::Confirmations::instance().clear();
}

// Confirmations already recorded count, so calling this after the phase has finished returns true
// at once. To wait for a repeated phase, clear first or raise count: after one Start, a second
// needs count 2.
bool waitForConfirmation(const std::string& moduleName, Phase phase, std::chrono::milliseconds timeout,
                         size_t count) {
    return detail::Confirmations::instance().waitFor(moduleName, phase, count, timeout);
}

void setConfirmationListener(std::function<void(const std::string& moduleName, Phase phase)> listener) {
    detail::Confirmations::instance().setListener(std::move(listener));
}

void callPhase(IModule& module, Phase phase) {
    zarn::platform::trail::add("pri2", std::string("call ") + toString(phase) + " " + module.getModuleName());
    switch (phase) {
        case Phase::Init:
            return module.initModule();
        case Phase::InfraRegister:
            return module.infraRegisterModule();
        case Phase::Register:
            return module.registerModule();
        case Phase::Connect:
            return module.connectModule();
        case Phase::RecoverInternal:
            return module.recoverInternalModule();
        case Phase::RecoverSynchronize:
            return module.recoverSynchronizeModule();
        case Phase::RecoverCleanup:
            return module.recoverCleanupModule();
        case Phase::StartupExternal:
            return module.startupExternalModule();
        case Phase::Prepare:
            return module.prepareModule();
        case Phase::Start:
            return module.startModule();
        case Phase::Stop:
            return module.stopModule();
        case Phase::InfraStop:
            return module.infraStopModule();
        case Phase::Disconnect:
            return module.disconnectModule();
        case Phase::Terminate:
            return module.terminateModule();
    }
}

}  // namespace zarn::iface::pri2::testing
