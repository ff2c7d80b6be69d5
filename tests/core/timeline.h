#pragma once

// One ordered record of what the module did across the platform stand-ins.
// Each stand-in keeps its own journal; the timeline takes in their new lines
// whenever something is added to it, so the lines of different stand-ins come
// out in the order they happened, to the grain of the additions. The client
// modules and the journalling object factory add their own lines.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dml/dus_testing.h"
#include "zarn/dvcprx/epc_tavik/testing/RecordingControllerState.h"
#include "zarn/dvcprx/epc_tavik/testing/RecordingPrinterState.h"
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

// The two client modules: the recording doubles, each of whose calls is also
// added to the timeline as "<name> <call>" ("controller onTuifConnecting 7",
// "printer onPowerStateChanged 3").
class FakeControllerState : public zarn::dvcprx::epc_tavik::testing::RecordingControllerState {
  public:
    explicit FakeControllerState(Timeline& timeline, std::string name = "controller");
};

class FakePrinterState : public zarn::dvcprx::epc_tavik::testing::RecordingPrinterState {
  public:
    explicit FakePrinterState(Timeline& timeline, std::string name = "printer");
};

}  // namespace zarn::testing::core
