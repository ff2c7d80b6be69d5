#pragma once

// The accessor link's client, recording every call in its journal
// ("onAccessorConnected").

#include "IAccessorClient.h"
#include "zarn/dvcprx/epc_tavik/testing/CallJournal.h"

namespace zarn::dvcprx::epc_tavik::testing {

class RecordingAccessorClient : public IAccessorClient, public CallJournal {
  public:
    using CallJournal::CallJournal;

    // IAccessorClient
    void onAccessorConnected() override { record("onAccessorConnected"); }
    void onAccessorDisconnected() override { record("onAccessorDisconnected"); }
};

}  // namespace zarn::dvcprx::epc_tavik::testing
