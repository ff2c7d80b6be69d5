/*
 * Separates the TUIF control link from whoever reacts to its sessions, start-up notifications and
 * device events, so the link needs to know only these callbacks.
 */
#pragma once

#include <cstdint>
#include <string>

#include "TuifDeviceState.h"

namespace zarn::dvcprx::epc_tavik {

// Told by the TUIF control link: the TUIF library's session and engine
// start-up notifications, and the engine's decoded device events.
class ITuifClient {
  public:
    virtual void onTuifDisconnected(int32_t reason) = 0;
    virtual void onTuifConnecting(int32_t reason) = 0;
    virtual void onTuifConnected() = 0;
    // These values are not the printer power values of IPrinterState: standby is 3 here but 4
    // there, where 3 means sleep. Convert between them, never cast.
    virtual void onDevicePowerStateChanged(TuifDeviceState state) = 0;
    virtual void onDeviceStatusNormalReported() = 0;
    virtual void onDeviceStatusComplete() = 0;
    virtual void onEnterBootrom() = 0;
    virtual void onEngineIsRebooting() = 0;
    virtual void onRequestRebootViaPowerSwitch() = 0;
    virtual void onStartupEvent1(bool value) = 0;
    virtual void onStartupEvent6(int32_t value, const std::string& text) = 0;
    virtual void onStartupEvent7() = 0;
    virtual void onStartupEvent8(bool value) = 0;
    virtual void onStartupEvent4(uint32_t value) = 0;
    virtual void onStartupEvent5(uint32_t value) = 0;
    virtual void onStartupEvent2(uint32_t value) = 0;
    virtual void onStartupEvent3(uint32_t value) = 0;

  protected:
    // Protected and non-virtual: nobody can delete a client through this interface, so its holder
    // cannot own it.
    ~ITuifClient() = default;
};

}  // namespace zarn::dvcprx::epc_tavik
