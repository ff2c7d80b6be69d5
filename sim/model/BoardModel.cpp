// The FMVL link and the board as the model sees them: each controller request
// owes its call on the FMVL or transfer service, in the controller's order,
// and the board registers its printer-ready client at connect.

#include <algorithm>

#include "ModelParts.h"
#include "ReferenceModel.h"

namespace sim::model {

namespace {

using sim::engine::Engine;
using sim::scenario::Client;
using Kind = Engine::Exchange::Kind;
using namespace parts;

}  // namespace

void ReferenceModel::declareBoardRows() {
    for (const char* row :
         {"relay: fmvlRequest1 -> fmvl request1", "relay: fmvlRequest2 -> fmvl request2",
          "relay: requestPrinterReady -> transfer requestPrinterReady",
          "board: DDIPrinterReadyClient registered", "board: without a transfer service, a fatal report",
          "fmvl: without a session, a fatal report"})
        mReach.declare(row);
}

// A request of the controller for FMVL or the board; false for any other.
bool ReferenceModel::boardCommand(const sim::scenario::Call& call, Duration now) {
    const std::string& op = call.operation;
    if (op == "requestPrinterReady") {
        // Without the transfer service the request reaches nobody: the
        // board's expectation of a connected board is broken, and a broken
        // expectation is a fatal report (its text is the implementer's).
        if (mBoardFaulted)
            mUnnamedFatalsOwed.emplace_back(now + kRelayDue,
                                            "board: without a transfer service, a fatal report");
        if (!mBoardFaulted)
            mCalls["transfer"].push_back(Owed{Client::Connector,
                                              "requestPrinterReady",
                                              {},
                                              false,
                                              now + kRelayDue,
                                              "relay: requestPrinterReady -> transfer requestPrinterReady"});
        return true;
    }
    if (op == "fmvlRequest1" || op == "fmvlRequest2") {
        std::string which = op.substr(op.size() - 1);
        // Without a session the request reaches nobody: the link's
        // expectation of a session is broken, and a broken expectation is a
        // fatal report (its text is the implementer's).
        if (mFmvlFaulted)
            mUnnamedFatalsOwed.emplace_back(now + kRelayDue, "fmvl: without a session, a fatal report");
        if (!mFmvlFaulted) {
            mCalls["fmvl"].push_back(Owed{Client::Connector,
                                          "request" + which,
                                          {},
                                          false,
                                          now + kRelayDue,
                                          "relay: " + op + " -> fmvl request" + which});
        }
        return true;
    }
    return false;
}

void ReferenceModel::boardOpening(Duration now) {
    // Without the transfer service the printer-ready client has no one to
    // register with.
    if (!mBoardFaulted)
        mCalls["transfer"].push_back(Owed{Client::Connector,
                                          "register DDIPrinterReadyClient",
                                          {},
                                          false,
                                          now + kRelayDue,
                                          "board: DDIPrinterReadyClient registered"});
}

// A call the module made on the FMVL or the transfer service.
void ReferenceModel::serviceCall(const Engine::Exchange& exchange) {
    auto& lane = mCalls[exchange.kind == Kind::Fmvl ? "fmvl" : "transfer"];
    std::string name =
        exchange.kind == Kind::Fmvl ? "request" + std::to_string(exchange.number) : exchange.text;
    auto found = std::find_if(lane.begin(), lane.end(), [&](const Owed& owed) { return owed.name == name; });
    if (found == lane.end()) {
        fail(std::string("unexpected call of the ") + (exchange.kind == Kind::Fmvl ? "FMVL" : "transfer") +
                 " service: " + name,
             exchange.at);
        return;
    }
    if (found != lane.begin() && exchange.kind == Kind::Fmvl) {
        fail("FMVL request " + name + " out of the controller's order", exchange.at);
    }
    if (!found->row.empty()) hit(found->row);
    lane.erase(found);
}

}  // namespace sim::model
