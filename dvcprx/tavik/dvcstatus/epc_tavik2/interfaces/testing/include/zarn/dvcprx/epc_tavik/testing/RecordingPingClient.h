#pragma once

// The reachability probe's client, recording every call in its journal
// ("onPingSucceeded").

#include "IPingClient.h"
#include "zarn/dvcprx/epc_tavik/testing/CallJournal.h"

namespace zarn::dvcprx::epc_tavik::testing {

class RecordingPingClient : public IPingClient, public CallJournal {
  public:
    using CallJournal::CallJournal;

    // IPingClient
    void onPingFailed() override { record("onPingFailed"); }
    void onPingSucceeded() override { record("onPingSucceeded"); }
};

}  // namespace zarn::dvcprx::epc_tavik::testing
