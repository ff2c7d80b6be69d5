#pragma once

// One ordered record of what the module did across the platform stand-ins.
// Each stand-in keeps its own journal; the timeline takes in their new lines
// whenever something is added to it, so the lines of different stand-ins come
// out in the order they happened, to the grain of the additions. Fake clients
// and the journalling object factory add their own lines.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IControllerState.h"
#include "IPrinterState.h"
#include "dml/dus_testing.h"
#include "zarn/iface/ao/IObjectFactory.h"

namespace zarn::testing::core {

class Timeline {
  public:
    // A stand-in journal, read whole each time; lines are added to the
    // timeline as "<prefix> <line>".
    void follow(std::string prefix, std::function<std::vector<std::string>()> journal);
    // Fatal reports, event reports and system-log lines of the capture sink,
    // as "fatal <message>", "event <number> <message>", "syslog <message>";
    // and traces of the given levels as "trace<level> <message>" (0: none).
    void followCapture(dml::testing::CaptureSink& capture, int traceLevels = 0);

    void add(const std::string& line);
    // Takes in the journals' new lines now, for a stand-in that knows an
    // order matters (a reboot request among reports).
    void sync();
    // Takes in the journals' last lines and follows them no more, before the
    // stand-ins go.
    void stopFollowing();
    std::vector<std::string> lines();
    // The lines that begin with one of the prefixes.
    std::vector<std::string> linesWith(const std::vector<std::string>& prefixes);
    void clear();

  private:
    struct Source {
        std::string prefix;
        std::function<std::vector<std::string>()> journal;
        size_t seen = 0;
    };

    void syncLocked();

    std::mutex mMutex;
    std::vector<Source> mSources;
    dml::testing::CaptureSink* mCapture = nullptr;
    int mTraceLevels = 0;
    size_t mCaptureSeen = 0;
    std::vector<std::string> mLines;
};

// Wraps the installed object factory: adds "create <name>" when an object is
// made and "release <name>" when its last owner lets it go.
class JournallingObjectFactory : public zarn::iface::ao::IObjectFactory {
  public:
    JournallingObjectFactory(std::shared_ptr<zarn::iface::ao::IObjectFactory> inner, Timeline& timeline);

    std::shared_ptr<zarn::iface::ao::IActiveObject> createObject(const std::string& name) override;

  private:
    std::shared_ptr<zarn::iface::ao::IObjectFactory> mInner;
    Timeline& mTimeline;
};

// The two client modules, adding one line per call: "controller onTuifConnecting 7",
// "printer onPowerStateChanged 3".
class FakeControllerState : public zarn::dvcprx::epc_tavik::IControllerState {
  public:
    explicit FakeControllerState(Timeline& timeline, std::string name = "controller");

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
    void add(const std::string& call);

    Timeline& mTimeline;
    std::string mName;
};

class FakePrinterState : public zarn::dvcprx::epc_tavik::IPrinterState {
  public:
    explicit FakePrinterState(Timeline& timeline, std::string name = "printer");

    void onPowerStateChanged(int32_t power) override;
    void onTuifConnected() override;
    void onDeviceStatusNormalReported() override;
    void onDeviceStatusComplete() override;

  private:
    void add(const std::string& call);

    Timeline& mTimeline;
    std::string mName;
};

}  // namespace zarn::testing::core
