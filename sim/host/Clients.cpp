/*
 * Turns the calls that the two recording clients receive into timestamped events, each written to
 * the timeline and then added to the event book.
 */
#include "Clients.h"

#include <utility>

namespace sim::host {

namespace {

using sim::scenario::Client;
using zarn::dvcprx::epc_tavik::testing::CallJournal;
using zarn::dvcprx::epc_tavik::testing::RecordedCall;

// Each call of one side's client, with its arguments, to the sink.
CallJournal::Observer toSink(EventSink& sink, Client client) {
    // The sink is held by reference, so it must outlive the client that owns this observer.
    return [&sink, client](const RecordedCall& call) { sink.record(client, call.operation, call.arguments); };
}

}  // namespace

EventSink::EventSink(sim::scenario::EventBook& book, sim::scenario::Timeline& timeline)
    : mBook(book), mTimeline(timeline) {}

void EventSink::record(Client client, std::string name, std::vector<std::string> args) {
    sim::scenario::Event event{client, std::move(name), std::move(args), mTimeline.now()};
    // The timeline comes first because the next line moves the event away; both get the same time.
    mTimeline.event(event);
    mBook.add(std::move(event));
}

ControllerClient::ControllerClient(EventSink& sink)
    : RecordingControllerState(toSink(sink, Client::Controller), CallJournal::Keep::CountsOnly) {}

PrinterClient::PrinterClient(EventSink& sink)
    : RecordingPrinterState(toSink(sink, Client::Printer), CallJournal::Keep::CountsOnly) {}

}  // namespace sim::host
