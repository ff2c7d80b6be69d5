#pragma once

#include <cstdint>
#include <string>

// The state vocabularies travel with the interfaces shared with the client
// modules, so that the module and its clients agree on the values and names;
// the tables are built when a library holding these interfaces loads.
#include "StateVocabularies.h"

namespace zarn::dvcprx::epc_tavik {

// Implemented by the controller-state client module: the engine's and the
// links' events that concern the controller's own state.
class IControllerState {
  public:
    virtual ~IControllerState() = default;

    virtual void onEngineUnreachable() = 0;
    virtual void onEngineReachable() = 0;
    virtual void onTuifDisconnected(int32_t reason) = 0;
    virtual void onTuifConnecting(int32_t reason) = 0;
    virtual void onTuifConnected() = 0;
    virtual void onEnterBootrom() = 0;
    virtual void onEngineIsRebooting() = 0;
    virtual void onRequestRebootViaPowerSwitch() = 0;
    virtual void onAccessorConnected() = 0;
    virtual void onAccessorDisconnected() = 0;
    virtual void onPlugAndPlayEvent(int32_t event) = 0;
    virtual void onPlugAndPlayCommitted(bool committed) = 0;
    virtual void onStartupEvent6(int32_t value, const std::string& text) = 0;
    virtual void onStartupEvent7() = 0;
    virtual void onStartupEvent1(bool value) = 0;
    virtual void onStartupEvent8(bool value) = 0;
};

}  // namespace zarn::dvcprx::epc_tavik
