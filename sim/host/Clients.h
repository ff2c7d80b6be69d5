#pragma once

// The host's two client modules: the controller-state client and the
// printer-state client. Each event the module gives them is written to the
// timeline and kept in the event book for the scenario's expectations, with
// its arguments in the timeline's form.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EventBook.h"
#include "Timeline.h"
#include "zarn/dvcprx/epc_tavik/testing/RecordingControllerState.h"
#include "zarn/dvcprx/epc_tavik/testing/RecordingPrinterState.h"

namespace sim::host {

// Records events of one side; any thread.
class EventSink {
  public:
    EventSink(sim::scenario::EventBook& book, sim::scenario::Timeline& timeline);
    void record(sim::scenario::Client client, std::string name, std::vector<std::string> args = {});

  private:
    sim::scenario::EventBook& mBook;
    sim::scenario::Timeline& mTimeline;
};

// The clients one side has set, one after the other (setClient with a new
// client): which one is in force, and whether it has heard an event yet.
// Once it has, an event that still reaches a client it replaced is no relay
// on its way but one sent to the wrong client: the sink gets it as
// "NAME (to a replaced client)".
// The module reports a second setClient fatally in the work that then stores
// the new client: once the report for a client's successor is on record, an
// event that still reaches that client is sent to the wrong one as well.
class ClientLineage {
  public:
    std::atomic<int> current{0};
    std::atomic<bool> currentHeard{false};
    // Counts the module's reports of a second setClient of this side so far;
    // empty while nobody watches the diagnostic service.
    void watch(std::function<std::size_t()> secondClientReports);
    // Before the module is handed a client again, a new one (generation
    // current + 1) or the one in force: each such call owes one report.
    void settingAgain(bool fresh);
    // Whether the module has stored a successor of that generation.
    bool successorStored(int generation);

  private:
    std::mutex mMutex;
    std::function<std::size_t()> mReports;
    std::size_t mCallsAgain = 0;
    // By generation - 1: the reports on record once that generation is stored.
    std::vector<std::size_t> mReportsWhenStored;
};

// The recording doubles of the two interfaces, passing each call on to the
// sink; they keep only the counts, the event book keeps the calls.
class ControllerClient : public zarn::dvcprx::epc_tavik::testing::RecordingControllerState {
  public:
    explicit ControllerClient(EventSink& sink, std::shared_ptr<ClientLineage> lineage = nullptr,
                              int generation = 0);
};

class PrinterClient : public zarn::dvcprx::epc_tavik::testing::RecordingPrinterState {
  public:
    explicit PrinterClient(EventSink& sink, std::shared_ptr<ClientLineage> lineage = nullptr,
                           int generation = 0);
};

}  // namespace sim::host
