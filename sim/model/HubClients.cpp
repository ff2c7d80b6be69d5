#include "ReferenceModel.h"

namespace sim::model {

// The controller sets a client again, the same one or a new one, while one is
// set: the module reports it fatally and keeps the one given. Events go on to
// that client; the host tells one that was replaced from the one in force.
void ReferenceModel::secondClient(const sim::scenario::Call& call, Duration now) {
    const bool controller = call.client == sim::scenario::Client::Controller;
    const std::string row = std::string("hub: a second setClient of the ") +
                            (controller ? "controller-state" : "printer-state") + " client";
    oweFatal(controller ? "mControllerState already set" : "mPrinterState already set", now, row);
    hit(row);
}

}  // namespace sim::model
