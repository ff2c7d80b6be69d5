/*
 * Stands in for the controller-state client in tests: each callback becomes a journal entry that
 * the test reads back or waits for through the inherited CallJournal.
 */
#pragma once

// A controller-state client that records every call in its journal
// ("onTuifConnecting 7", "onPlugAndPlayCommitted true").

#include "IControllerState.h"
#include "zarn/dvcprx/epc_tavik/testing/CallJournal.h"

namespace zarn::dvcprx::epc_tavik::testing {

// The inherited constructors let a test pass an observer or choose counting only. Callbacks may
// arrive on several threads, because the journal locks itself.
class RecordingControllerState : public IControllerState, public CallJournal {
  public:
    using CallJournal::CallJournal;

    // IControllerState
    void onEngineUnreachable() override;
    void onEngineReachable() override;
    void onTuifDisconnected(int32_t reason) override;
    void onTuifConnecting(int32_t reason) override;
    void onTuifConnected() override;
    void onEnterBootrom() override;
    void onEngineIsRebooting() override;
    void onRequestRebootViaPowerSwitch() override;
    void onAccessorConnected() override;
    void onAccessorDisconnected() override;
    void onPlugAndPlayEvent(int32_t event) override;
    void onPlugAndPlayCommitted(bool committed) override;
    // The parameter named text hides the journal's text() functions inside the body, which
    // therefore has to qualify them.
    void onStartupEvent6(int32_t value, const std::string& text) override;
    void onStartupEvent7() override;
    void onStartupEvent1(bool value) override;
    void onStartupEvent8(bool value) override;
};

}  // namespace zarn::dvcprx::epc_tavik::testing
