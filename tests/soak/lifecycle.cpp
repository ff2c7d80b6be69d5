/*
 * Loads the plug-in, surrounds it with fakes, drives its phases and reads the process's figures,
 * so that a test can repeat a whole lifecycle and see what it leaves behind. The platform's
 * libraries are pinned once, before the first cycle. In a cycle the fakes are made, the library is
 * opened and its module taken through the stages in order. The fakes must then be dropped while
 * the library is still loaded, as they hold references into it. Reading the figures after the
 * unload shows what stayed.
 */
#include "lifecycle.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include "zarn/iface/pri2/pri2_testing.h"
#include "zarn/proglibs/timeservice/TimeService.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros. Clang is asked through __has_feature below, in a
// nested #if because a compiler without that operator could not parse the call.
#define EPC_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define EPC_SANITIZED_HEAP 1
#endif
#endif
#ifdef EPC_SANITIZED_HEAP
// The sanitizer runtime's count of the bytes in use (declared here: GCC ships
// no header of it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zarn::testing::lifecycle {

using zarn::iface::pri2::IModule;
using zarn::iface::pri2::Phase;

// --- Plugin ---

Plugin::Plugin(const std::string& path) : mHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!mHandle) {
        // Read at once: dlerror reports the latest failure only, and may give null.
        const char* text = dlerror();
        mError = text ? text : "dlopen failed";
    }
}

Plugin::~Plugin() {
    unload();
}

// RTLD_NOLOAD loads nothing: it gives a handle only when the library is already in the process.
// That handle is one more reference, so it is closed again, or the check itself would keep the
// library loaded.
bool Plugin::isLoaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) {
        dlclose(handle);
    }
    return handle != nullptr;
}

// Null when nothing is loaded, the entry is missing or it knows no module of this name. The
// module's code lies in the library, so the pointer must not be used after unload().
IModule* Plugin::module() const {
    using Entry = IModule* (*)(const std::string&);
    auto entry = mHandle ? reinterpret_cast<Entry>(dlsym(mHandle, "GetPri2Module")) : nullptr;
    return entry ? entry(kModuleName) : nullptr;
}

void Plugin::unload() {
    if (mHandle) {
        dlclose(mHandle);
        // Makes a second call, such as the destructor's after an explicit unload(), do nothing.
        mHandle = nullptr;
    }
}

bool keepPlatformLoaded(const std::string& pluginPath, std::string& why) {
    Plugin plugin(pluginPath);
    if (!plugin.loaded()) {
        why = "cannot load the plug-in: " + plugin.error();
        return false;
    }
    // The names are gathered first and opened after the walk, so that the loader's list is not
    // worked on from inside its own callback. The local plugin keeps them all loaded until the
    // extra references are taken; its own reference goes on return.
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && info->dlpi_name[0] != '\0') {
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            }
            return 0;
        },
        &names);
    // "/a/b/libx.so" gives "libx.so". Without a slash, npos + 1 wraps to 0 and the whole path is
    // the name.
    const std::string pluginName = pluginPath.substr(pluginPath.find_last_of('/') + 1);
    for (const auto& name : names) {
        if (name.size() >= pluginName.size() &&
            name.compare(name.size() - pluginName.size(), pluginName.size(), pluginName) == 0) {
            // Pinning the plug-in too would keep it loaded for good, and isLoaded() would stay
            // true after every unload.
            continue;
        }
        // One more reference, never given back.
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    }
    return true;
}

// --- Services ---

Services::Services(bool answering)
    : timeService(zarn::proglibs::timeservice::createTimeService()),
      tuif(zarn::iface::tuifi::testing::FakeTuif::install()) {
    connector.setTimeService(timeService);
    // Made-up identity; never a model's real values.
    config.setSetting("login.name", "Soak");
    config.setSetting("login.code", "246813");
    config.setSetting("login.device", "SOAK-TEST-DEVICE-19");
    config.setSetting("engine.address", kEngineAddress);
    config.setSetting("controller.address", kEngineAddress);
    if (answering) {
        accessor.setSendHook([this](const zarn::iface::accessori::testing::SentMessage& message) {
            if (message.command == 0x1) {
                accessor.reply(message.number, {{0, 1}, {15, 0x0102}, {12, 0x0304}});
            } else {
                accessor.reply(message.number, {{0, 1}});
            }
        });
        accessor.setSessionHook([this](const std::string& line) {
            if (line == "completeConnectSequence") {
                accessor.connectSequenceComplete();
            } else if (line == "startDisconnectSequence") {
                accessor.disconnectSequenceComplete();
            }
        });
    }
}

// The hooks capture this, so they are removed before any member is destroyed.
Services::~Services() {
    accessor.setSendHook(nullptr);
    accessor.setSessionHook(nullptr);
    zarn::iface::tuifi::testing::FakeTuif::uninstall();
}

// --- Phases ---

namespace {

// A phase's call paired with the confirmation that ends it.
struct Step {
    void (IModule::*call)();
    Phase phase;
};

const std::vector<Step>& stepsOf(Stage stage) {
    static const std::vector<Step> registered = {
        {&IModule::initModule, Phase::Init},
        {&IModule::infraRegisterModule, Phase::InfraRegister},
        {&IModule::registerModule, Phase::Register},
    };
    static const std::vector<Step> connected = {
        {&IModule::connectModule, Phase::Connect},
        {&IModule::recoverInternalModule, Phase::RecoverInternal},
        {&IModule::recoverSynchronizeModule, Phase::RecoverSynchronize},
        {&IModule::recoverCleanupModule, Phase::RecoverCleanup},
        {&IModule::startupExternalModule, Phase::StartupExternal},
        {&IModule::prepareModule, Phase::Prepare},
        {&IModule::startModule, Phase::Start},
    };
    static const std::vector<Step> done = {
        {&IModule::stopModule, Phase::Stop},
        {&IModule::infraStopModule, Phase::InfraStop},
        {&IModule::disconnectModule, Phase::Disconnect},
        {&IModule::terminateModule, Phase::Terminate},
    };
    switch (stage) {
        case Stage::Registered:
            return registered;
        case Stage::Connected:
            return connected;
        case Stage::Done:
            break;
    }
    return done;
}

}  // namespace

// Each phase is confirmed before the next is called, and the first one missing ends the stage with
// the rest uncalled. The limit is per phase: the seven of Connected may wait up to 7 * 30 = 210 s
// together.
bool runPhases(IModule& module, Stage stage, std::string& why) {
    for (const Step& step : stepsOf(stage)) {
        (module.*step.call)();
        if (!zarn::iface::pri2::testing::waitForConfirmation(kModuleName, step.phase, kStuck)) {
            why = std::string("no confirmation of ") + zarn::iface::pri2::toString(step.phase);
            return false;
        }
    }
    return true;
}

// --- Figures ---

namespace {

// Skipping names with a leading dot leaves out "." and "..". A folder that cannot be opened counts
// as 0.
int entriesOf(const char* folder) {
    int count = 0;
    if (DIR* dir = opendir(folder)) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        closedir(dir);
    }
    return count;
}

int activeObjectThreads() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            // A thread may end between the listing and this read; its name then cannot be read and
            // it is not counted.
            if (std::getline(comm, name) && name.rfind("EPC ", 0) == 0) {
                ++count;
            }
        }
        closedir(tasks);
    }
    return count;
}

}  // namespace

Figures measure() {
    Figures figures;
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    // statm counts in pages, its second field being the resident ones: 2560 pages of 4096 bytes
    // give 2560 * 4 = 10240 KB.
    figures.rssKb = resident * (sysconf(_SC_PAGESIZE) / 1024);
#ifdef EPC_SANITIZED_HEAP
    figures.heapBytes = __sanitizer_get_current_allocated_bytes();
#else
    figures.heapBytes = mallinfo2().uordblks;
#endif
    figures.threads = entriesOf("/proc/self/task");
    // The folder's own descriptor is open while it is read.
    figures.fds = entriesOf("/proc/self/fd") - 1;
    return figures;
}

bool heapIsSanitized() {
#ifdef EPC_SANITIZED_HEAP
    return true;
#else
    return false;
#endif
}

// Returns at once when the count is already low enough. A result above most means that the time
// ran out.
int waitForActiveObjectThreads(int most) {
    const auto deadline = std::chrono::steady_clock::now() + kStuck;
    int count = activeObjectThreads();
    while (count > most && std::chrono::steady_clock::now() < deadline) {
        sched_yield();
        count = activeObjectThreads();
    }
    return count;
}

}  // namespace zarn::testing::lifecycle
