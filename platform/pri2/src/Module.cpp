/*
 * Keeps modules findable by name and supplies default behaviour for each lifecycle phase. A phase
 * call that is not overridden goes to its confirm method, which passes the matching Phase to
 * confirm and so into the shared Confirmations record. That happens before the phase call returns,
 * on the caller's thread. An override has to call the confirm method itself once its work is done,
 * or the phase stays unconfirmed. The registry and the confirmation record are separate, each with
 * its own lock.
 */
#include "zarn/iface/pri2/Module.h"

#include <map>
#include <mutex>

#include "Confirmations.h"

namespace zarn::iface::pri2 {

namespace {

// The framework's registry of modules by name. A module registers while it is
// constructed and withdraws while it is destroyed, both possibly during the
// loading or unloading of its library, so the registry outlives every static.
struct Registry {
    // Guards the map only, not the modules its pointers lead to.
    std::mutex mutex;
    std::map<std::string, IModule*> modules;
};

// Allocated once and never deleted, so a module destroyed during static destruction still finds a
// valid mutex and map.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

}  // namespace

// The names become part of the confirmation lines that tests read, so changing one changes that
// text. A value outside the enumerators gives "Unknown".
const char* toString(Phase phase) {
    switch (phase) {
        case Phase::Init:
            return "Init";
        case Phase::InfraRegister:
            return "InfraRegister";
        case Phase::Register:
            return "Register";
        case Phase::Connect:
            return "Connect";
        case Phase::RecoverInternal:
            return "RecoverInternal";
        case Phase::RecoverSynchronize:
            return "RecoverSynchronize";
        case Phase::RecoverCleanup:
            return "RecoverCleanup";
        case Phase::StartupExternal:
            return "StartupExternal";
        case Phase::Prepare:
            return "Prepare";
        case Phase::Start:
            return "Start";
        case Phase::Stop:
            return "Stop";
        case Phase::InfraStop:
            return "InfraStop";
        case Phase::Disconnect:
            return "Disconnect";
        case Phase::Terminate:
            return "Terminate";
    }
    return "Unknown";
}

Module::Module(const std::string& name) : mName(name) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // A later module of the same name takes the name over.
    reg.modules[mName] = this;
}

Module::~Module() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto found = reg.modules.find(mName);
    // Only the current holder of the name may remove it. If A and then B register as "X",
    // destroying A finds B's pointer and leaves the entry alone; destroying B first removes it,
    // and A does not get the name back.
    if (found != reg.modules.end() && found->second == this) {
        reg.modules.erase(found);
    }
}

// The lock covers the lookup alone. The pointer carries no ownership and is valid only while the
// module lives, so the caller must keep the module from being destroyed while using it.
IModule* Module::GetModule(const std::string& name) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto found = reg.modules.find(name);
    return found == reg.modules.end() ? nullptr : found->second;
}

const std::string& Module::getModuleName() const {
    return mName;
}

// This and the phase methods below have no work of their own, so they confirm immediately; an
// override replaces that confirmation too.
void Module::initModule() {
    confirmInitModule();
}
void Module::infraRegisterModule() {
    confirmInfraRegisterModule();
}
void Module::registerModule() {
    confirmRegisterModule();
}
void Module::connectModule() {
    confirmConnectModule();
}
void Module::recoverInternalModule() {
    confirmRecoverInternalModule();
}
void Module::recoverSynchronizeModule() {
    confirmRecoverSynchronizeModule();
}
void Module::recoverCleanupModule() {
    confirmRecoverCleanupModule();
}
void Module::startupExternalModule() {
    confirmStartupExternalModule();
}
void Module::prepareModule() {
    confirmPrepareModule();
}
void Module::startModule() {
    confirmStartModule();
}
void Module::stopModule() {
    confirmStopModule();
}
void Module::infraStopModule() {
    confirmInfraStopModule();
}
void Module::disconnectModule() {
    confirmDisconnectModule();
}
void Module::terminateModule() {
    confirmTerminateModule();
}

void Module::confirmInitModule() {
    confirm(Phase::Init);
}
void Module::confirmInfraRegisterModule() {
    confirm(Phase::InfraRegister);
}
void Module::confirmRegisterModule() {
    confirm(Phase::Register);
}
void Module::confirmConnectModule() {
    confirm(Phase::Connect);
}
void Module::confirmRecoverInternalModule() {
    confirm(Phase::RecoverInternal);
}
void Module::confirmRecoverSynchronizeModule() {
    confirm(Phase::RecoverSynchronize);
}
void Module::confirmRecoverCleanupModule() {
    confirm(Phase::RecoverCleanup);
}
void Module::confirmStartupExternalModule() {
    confirm(Phase::StartupExternal);
}
void Module::confirmPrepareModule() {
    confirm(Phase::Prepare);
}
void Module::confirmStartModule() {
    confirm(Phase::Start);
}
void Module::confirmStopModule() {
    confirm(Phase::Stop);
}
void Module::confirmInfraStopModule() {
    confirm(Phase::InfraStop);
}
void Module::confirmDisconnectModule() {
    confirm(Phase::Disconnect);
}
void Module::confirmTerminateModule() {
    confirm(Phase::Terminate);
}

// Uses the name given at construction, whether or not the module still holds it in the registry.
// Modules sharing a name are therefore counted together by waitFor.
void Module::confirm(Phase phase) {
    detail::Confirmations::instance().add(mName, phase);
}

}  // namespace zarn::iface::pri2
