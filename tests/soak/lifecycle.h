#pragma once

// Lifecycles of the built plug-in on real threads, for the soak and the
// stress test: the library loaded by file name as the framework loads it, a
// fake of every platform service made for one lifecycle and dropped before
// the library goes, clients that count what reaches them, and the process
// figures (memory, threads, open files) the soak watches.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "icmpapi/testing/FakeIcmp.h"
#include "zarn/dvcprx/epc_tavik/testing/FakeConnector.h"
#include "zarn/dvcprx/epc_tavik/testing/RecordingControllerState.h"
#include "zarn/dvcprx/epc_tavik/testing/RecordingPrinterState.h"
#include "zarn/iface/accessori/testing/FakeAccessor.h"
#include "zarn/iface/fmvli/testing/FakeFmvl.h"
#include "zarn/iface/pri2/Module.h"
#include "zarn/iface/systemconfig/testing/FakeSystemConfig.h"
#include "zarn/iface/transferi/testing/FakeTransfer.h"
#include "zarn/iface/tuifi/testing/FakeTuif.h"
#include "zarn/proglibs/timeservice/ITimeService.h"

namespace zarn::testing::lifecycle {

inline constexpr const char* kModuleName = "EPC_PROTOCOLS Module";
// The engine's address in the settings; made up, on the loopback net.
inline constexpr const char* kEngineAddress = "127.0.0.1";

// The loaded library. Unloads it when it goes.
class Plugin {
  public:
    explicit Plugin(const std::string& path);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    static bool isLoaded(const std::string& path);

    bool loaded() const { return mHandle != nullptr; }
    // dlerror's text after a failed load.
    const std::string& error() const { return mError; }
    // The module the library registered, through its one entry.
    zarn::iface::pri2::IModule* module() const;
    void unload();

  private:
    void* mHandle;
    std::string mError;
};

// The platform's libraries belong to the process, as the controller's do:
// they are loaded before the module and stay after it. Loads the plug-in once
// and keeps every library it brought in loaded until the process ends, so
// that unloading the plug-in unloads the module alone. False, with why, when
// the plug-in cannot be loaded.
bool keepPlatformLoaded(const std::string& pluginPath, std::string& why);

// A fake of every service the module uses, installed while it exists. The
// fakes remember objects of the module (by weak reference, to number them),
// so they go before the library is unloaded.
struct Services {
    // answering: the accessor service answers every message at once with
    // success and confirms each sequence it is asked to run, so that the
    // engine connects and disconnects without a hand on it.
    explicit Services(bool answering);
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // A real time service of this lifecycle's own, which the connector gives.
    // It goes with the fakes, before the library: the module may leave a
    // retry timer pending after its disconnect (a late failure starts a
    // second one that the disconnect does not cancel), and a process-wide
    // service would fire it into the unloaded library.
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService;
    zarn::dvcprx::epc_tavik::testing::FakeConnector connector;
    zarn::iface::systemconfig::testing::FakeSystemConfig config;
    zarn::iface::accessori::testing::FakeAccessor accessor;
    std::shared_ptr<zarn::iface::tuifi::testing::FakeTuif> tuif;
    zarn::iface::transferi::testing::FakeTransfer transfer;
    zarn::iface::fmvli::testing::FakeFmvl fmvl;
    icmpapi::testing::FakeIcmp icmp;
};

// The client modules of a lifecycle: the recording doubles, keeping only the
// counts of their calls so that a long run holds no journal; the caller
// waits on the counts.
using CountingControllerState = zarn::dvcprx::epc_tavik::testing::RecordingControllerState;
using CountingPrinterState = zarn::dvcprx::epc_tavik::testing::RecordingPrinterState;
template <class Client>
std::shared_ptr<Client> makeCountingClient() {
    return std::make_shared<Client>(typename Client::Observer{}, Client::Keep::CountsOnly);
}

// How long a phase's confirmation or an awaited event may take before the
// run counts as stuck: a bound on a hang, not a measure of speed.
inline constexpr std::chrono::seconds kStuck{30};

// The framework's phases in its order, split where the module is connected.
enum class Stage { Registered, Connected, Done };

// Calls the phases of one stage on the module and waits for each
// confirmation; false, with why, when one does not come. Confirmations are
// counted from the framework's last clear.
bool runPhases(zarn::iface::pri2::IModule& module, Stage stage, std::string& why);

// Process figures, read from /proc (heap: the allocator's bytes in use).
struct Figures {
    long rssKb = 0;
    std::size_t heapBytes = 0;
    int threads = 0;
    int fds = 0;
};
Figures measure();
// True when the heap figure is the sanitizer runtime's: it then also counts
// the runtime's own records of every load of the library, so it is shown but
// not held to a limit (the leak checker covers those builds).
bool heapIsSanitized();

// Threads of this process whose name starts with "EPC " (the active
// objects'); a joined thread may stay listed for a moment while the kernel
// finishes its exit, so this waits, within kStuck, for the count to fall to
// at most `most`. Gives the last count seen.
int waitForActiveObjectThreads(int most);

}  // namespace zarn::testing::lifecycle
