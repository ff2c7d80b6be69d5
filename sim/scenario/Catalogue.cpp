/*
 * Answers, for a given client, which operations a scenario may call and which events it may
 * expect, with their argument kinds. The operation lists are derived from the vocabulary's table
 * on first use, while the event lists are written out here. Lookups by name search these lists and
 * return a pointer into them, or null for an unknown name. The lists last until the program ends
 * and do not change, so the pointers stay valid.
 */
#include "Catalogue.h"

#include <algorithm>

#include "Vocabulary.h"

namespace sim::scenario {

namespace {

using K = ArgKind;

// The operations are those of the vocabulary's table, in its order.
std::vector<Signature> operationsOf(Group group) {
    std::vector<Signature> list;
    for (const Entry* entry : entries(group)) list.push_back(entry->signature());
    return list;
}

// A lasting empty list that operations() can return by reference; a temporary would dangle.
const std::vector<Signature> kNoOperations = {};

// A Text kind has to come last in a signature, because the parser gives it the rest of the line:
// onStartupEvent6 with the words 3, a, b yields the arguments '3' and 'a b'.
const std::vector<Signature> kControllerEvents = {
    {"onEngineUnreachable", {}},
    {"onEngineReachable", {}},
    {"onTuifDisconnected", {K::Int32}},
    {"onTuifConnecting", {K::Int32}},
    {"onTuifConnected", {}},
    {"onEnterBootrom", {}},
    {"onEngineIsRebooting", {}},
    {"onRequestRebootViaPowerSwitch", {}},
    {"onAccessorConnected", {}},
    {"onAccessorDisconnected", {}},
    {"onPlugAndPlayEvent", {K::Int32}},
    {"onPlugAndPlayCommitted", {K::Bool}},
    {"onStartupEvent6", {K::Int32, K::Text}},
    {"onStartupEvent7", {}},
    {"onStartupEvent1", {K::Bool}},
    {"onStartupEvent8", {K::Bool}},
};

// onTuifConnected is a controller event too; lookups go by client, so the two entries do not
// clash.
const std::vector<Signature> kPrinterEvents = {
    {"onPowerStateChanged", {K::Int32}},
    {"onTuifConnected", {}},
    {"onDeviceStatusNormalReported", {}},
    {"onDeviceStatusComplete", {}},
};

// The error reporter's one operation, and the system state manager's reboot
// request as the connector side sees it.
const std::vector<Signature> kConnectorEvents = {
    {"report", {K::Int32}},
    {"requestReboot", {}},
};

const Signature* find(const std::vector<Signature>& list, std::string_view name) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Signature& s) { return s.name == name; });
    return it == list.end() ? nullptr : &*it;
}

}  // namespace

const char* toString(Client client) {
    switch (client) {
        case Client::Controller:
            return "controller";
        case Client::Printer:
            return "printer";
        case Client::Connector:
            return "connector";
    }
    return "?";
}

const std::vector<Signature>& operations(Client client) {
    switch (client) {
        case Client::Controller: {
            // A function-local static is built on the first call, once even with several threads,
            // so the vocabulary's table is not read while this file's globals are being
            // initialised.
            static const std::vector<Signature> kControllerOperations = operationsOf(Group::Controller);
            return kControllerOperations;
        }
        case Client::Printer: {
            static const std::vector<Signature> kPrinterOperations = operationsOf(Group::Printer);
            return kPrinterOperations;
        }
        case Client::Connector:
            break;
    }
    return kNoOperations;
}

const std::vector<Signature>& events(Client client) {
    switch (client) {
        case Client::Controller:
            return kControllerEvents;
        case Client::Printer:
            return kPrinterEvents;
        case Client::Connector:
            break;
    }
    return kConnectorEvents;
}

const Signature* findOperation(Client client, std::string_view name) {
    return find(operations(client), name);
}

const Signature* findEvent(Client client, std::string_view name) {
    return find(events(client), name);
}

// 0 and 2 have no name here and give "?", like a value out of range; 5 is a named value,
// "unknown".
std::string_view powerValueName(int value) {
    switch (value) {
        case 1:
            return "low power";
        case 3:
            return "sleep";
        case 4:
            return "standby";
        case 5:
            return "unknown";
        default:
            return "?";
    }
}

const char* argName(ArgKind kind) {
    switch (kind) {
        case ArgKind::Int32:
            return "N";
        case ArgKind::UInt32:
            return "N>=0";
        case ArgKind::Bool:
            return "true|false";
        case ArgKind::Text:
            return "TEXT...";
    }
    return "?";
}

}  // namespace sim::scenario
