#pragma once

// The host's two client modules: the controller-state client and the
// printer-state client. Each event the module gives them is written to the
// timeline and kept in the event book for the scenario's expectations, with
// its arguments in the timeline's form.

#include <memory>
#include <string>
#include <vector>

#include "EventBook.h"
#include "IControllerState.h"
#include "IPrinterState.h"
#include "Timeline.h"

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

class ControllerClient : public zarn::dvcprx::epc_tavik::IControllerState {
  public:
    explicit ControllerClient(EventSink& sink) : mSink(sink) {}

    // IControllerState
    void onEngineUnreachable() override;
    void onEngineReachable() override;
    void onTuifDisconnected(int32_t reason) override;
    void onTuifConnecting(int32_t reason) override;
    void onTuifConnected() override;
    void onEnterBootrom() override;
    void onEngineIsRebooting() override;
    void onRequestRebootViaPowerSwitch() override;
    void onAccessorConnected() override;
    void onAccessorDisconnected() override;
    void onPlugAndPlayEvent(int32_t event) override;
    void onPlugAndPlayCommitted(bool committed) override;
    void onStartupEvent6(int32_t value, const std::string& text) override;
    void onStartupEvent7() override;
    void onStartupEvent1(bool value) override;
    void onStartupEvent8(bool value) override;

  private:
    void record(std::string name, std::vector<std::string> args = {});
    EventSink& mSink;
};

class PrinterClient : public zarn::dvcprx::epc_tavik::IPrinterState {
  public:
    explicit PrinterClient(EventSink& sink) : mSink(sink) {}

    // IPrinterState
    void onPowerStateChanged(int32_t power) override;
    void onTuifConnected() override;
    void onDeviceStatusNormalReported() override;
    void onDeviceStatusComplete() override;

  private:
    void record(std::string name, std::vector<std::string> args = {});
    EventSink& mSink;
};

}  // namespace sim::host
