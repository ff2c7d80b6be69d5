/*
 * Answers a help request for one name by looking it up in the scenario catalogue, first among the
 * operations of controller and printer, then among the events of controller, printer and
 * connector. A name found under several sides gets a block for each, in that order, and a name
 * found nowhere gives nothing rather than an empty text.
 */
#include "OperationHelp.h"

#include "Catalogue.h"

namespace sim::host {

namespace {

using sim::scenario::ArgKind;
using sim::scenario::argName;
using sim::scenario::Client;

// Brackets mark arguments that may be left out: a name x with one argument k reads "x [k]" as an
// event and "x k" as an operation.
std::string usage(const sim::scenario::Signature& signature, bool optional) {
    std::string text(signature.name);
    for (ArgKind kind : signature.args)
        text += optional ? std::string(" [") + argName(kind) + "]" : std::string(" ") + argName(kind);
    return text;
}

}  // namespace

std::optional<std::string> operationHelp(const std::string& name) {
    std::string text;
    for (Client client : {Client::Controller, Client::Printer}) {
        if (const auto* op = sim::scenario::findOperation(client, name)) {
            const char* side = sim::scenario::toString(client);
            text += std::string(side) + " " + usage(*op, false) + "\n";
            text += "  the " + std::string(side) + "-state client calls " + std::string(op->name) +
                    " of the module" + (op->args.empty() ? "" : " with the argument(s) as given") + ".\n";
        }
    }
    for (Client client : {Client::Controller, Client::Printer, Client::Connector}) {
        if (const auto* event = sim::scenario::findEvent(client, name)) {
            const char* side = sim::scenario::toString(client);
            text += "expect " + std::string(side) + " " + usage(*event, true) + " [within DURATION]\n";
            text += "expect no " + std::string(side) + " " + usage(*event, true) + " for DURATION\n";
            text += "  an event the module gives the " + std::string(side) +
                    (client == Client::Connector ? " side" : "-state client") +
                    "; arguments left out match any value.\n";
        }
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace sim::host
