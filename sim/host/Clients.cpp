#include "Clients.h"

namespace sim::host {

namespace {

using sim::scenario::Client;

std::string flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

EventSink::EventSink(sim::scenario::EventBook& book, sim::scenario::Timeline& timeline)
    : mBook(book), mTimeline(timeline) {}

void EventSink::record(Client client, std::string name, std::vector<std::string> args) {
    sim::scenario::Event event{client, std::move(name), std::move(args), mTimeline.now()};
    mTimeline.event(event);
    mBook.add(std::move(event));
}

void ControllerClient::record(std::string name, std::vector<std::string> args) {
    mSink.record(Client::Controller, std::move(name), std::move(args));
}

void ControllerClient::onEngineUnreachable() {
    record("onEngineUnreachable");
}
void ControllerClient::onEngineReachable() {
    record("onEngineReachable");
}
void ControllerClient::onTuifDisconnected(int32_t reason) {
    record("onTuifDisconnected", {std::to_string(reason)});
}
void ControllerClient::onTuifConnecting(int32_t reason) {
    record("onTuifConnecting", {std::to_string(reason)});
}
void ControllerClient::onTuifConnected() {
    record("onTuifConnected");
}
void ControllerClient::onEnterBootrom() {
    record("onEnterBootrom");
}
void ControllerClient::onEngineIsRebooting() {
    record("onEngineIsRebooting");
}
void ControllerClient::onRequestRebootViaPowerSwitch() {
    record("onRequestRebootViaPowerSwitch");
}
void ControllerClient::onAccessorConnected() {
    record("onAccessorConnected");
}
void ControllerClient::onAccessorDisconnected() {
    record("onAccessorDisconnected");
}
void ControllerClient::onPlugAndPlayEvent(int32_t event) {
    record("onPlugAndPlayEvent", {std::to_string(event)});
}
void ControllerClient::onPlugAndPlayCommitted(bool committed) {
    record("onPlugAndPlayCommitted", {flag(committed)});
}
void ControllerClient::onStartupEvent6(int32_t value, const std::string& text) {
    record("onStartupEvent6", {std::to_string(value), text});
}
void ControllerClient::onStartupEvent7() {
    record("onStartupEvent7");
}
void ControllerClient::onStartupEvent1(bool value) {
    record("onStartupEvent1", {flag(value)});
}
void ControllerClient::onStartupEvent8(bool value) {
    record("onStartupEvent8", {flag(value)});
}

void PrinterClient::record(std::string name, std::vector<std::string> args) {
    mSink.record(Client::Printer, std::move(name), std::move(args));
}

void PrinterClient::onPowerStateChanged(int32_t power) {
    record("onPowerStateChanged", {std::to_string(power)});
}
void PrinterClient::onTuifConnected() {
    record("onTuifConnected");
}
void PrinterClient::onDeviceStatusNormalReported() {
    record("onDeviceStatusNormalReported");
}
void PrinterClient::onDeviceStatusComplete() {
    record("onDeviceStatusComplete");
}

}  // namespace sim::host
