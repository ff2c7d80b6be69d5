/*
 * Passes each call the module makes on a recording client to the event sink, which stamps it with
 * the timeline's time, writes it there and keeps it in the event book. A client's generation is
 * compared with its side's shared lineage on each call, so an event reaching a replaced client can
 * be recorded under a marked name.
 */
#include "Clients.h"

#include <utility>

namespace sim::host {

namespace {

using sim::scenario::Client;
using zarn::dvcprx::epc_tavik::testing::CallJournal;
using zarn::dvcprx::epc_tavik::testing::RecordedCall;

// Each call of one side's client, with its arguments, to the sink.
CallJournal::Observer toSink(EventSink& sink, Client client, std::shared_ptr<ClientLineage> lineage,
                             int generation) {
    return [&sink, client, lineage, generation](const RecordedCall& call) {
        if (lineage && generation == lineage->current.load()) {
            lineage->currentHeard = true;
        } else if (lineage && generation < lineage->current.load() &&
                   (lineage->currentHeard.load() || lineage->successorStored(generation))) {
            sink.record(client, call.operation + " (to a replaced client)", call.arguments);
            return;
        }
        sink.record(client, call.operation, call.arguments);
    };
}

}  // namespace

void ClientLineage::watch(std::function<std::size_t()> secondClientReports) {
    std::lock_guard lock(mMutex);
    mReports = std::move(secondClientReports);
}

void ClientLineage::settingAgain(bool fresh) {
    std::lock_guard lock(mMutex);
    ++mCallsAgain;
    // Setting generation 1, then the same client again, then generation 2 gives the list 1, 3:
    // generation 2 is stored once three reports are on record.
    if (fresh) mReportsWhenStored.push_back(mCallsAgain);
}

bool ClientLineage::successorStored(int generation) {
    std::function<std::size_t()> reports;
    std::size_t stored = 0;
    {
        std::lock_guard lock(mMutex);
        if (!mReports || generation < 0 || static_cast<std::size_t>(generation) >= mReportsWhenStored.size())
            return false;
        // Copied under the lock and called after it is released, so the callback does not run with
        // mMutex held.
        reports = mReports;
        stored = mReportsWhenStored[static_cast<std::size_t>(generation)];
    }
    return reports() >= stored;
}

EventSink::EventSink(sim::scenario::EventBook& book, sim::scenario::Timeline& timeline)
    : mBook(book), mTimeline(timeline) {}

void EventSink::record(Client client, std::string name, std::vector<std::string> args) {
    sim::scenario::Event event{client, std::move(name), std::move(args), mTimeline.now()};
    // The timeline comes first because the book then takes the event by move.
    mTimeline.event(event);
    mBook.add(std::move(event));
}

ControllerClient::ControllerClient(EventSink& sink, std::shared_ptr<ClientLineage> lineage, int generation)
    : RecordingControllerState(toSink(sink, Client::Controller, std::move(lineage), generation),
                               CallJournal::Keep::CountsOnly) {}

PrinterClient::PrinterClient(EventSink& sink, std::shared_ptr<ClientLineage> lineage, int generation)
    : RecordingPrinterState(toSink(sink, Client::Printer, std::move(lineage), generation),
                            CallJournal::Keep::CountsOnly) {}

}  // namespace sim::host
