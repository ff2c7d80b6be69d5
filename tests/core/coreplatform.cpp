/*
 * Builds the set of fakes that core tests run against and feeds their journals into one timeline.
 * Constructing the services installs the TUIF fake and empties the framework and state manager
 * journals, which live outside the object; destruction undoes the installation. Call follow before
 * the steps to be observed, and journalObjects before the active objects are created.
 */
#include "coreplatform.h"

#include <memory>

#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"
#include "zarn/iface/pri2/pri2_testing.h"
#include "zarn/iface/ssm2i/ssm2i_testing.h"

namespace zarn::testing::core {

namespace pri2 = zarn::iface::pri2::testing;
namespace ssm = zarn::iface::ssm2i::testing;

void setTestSettings(zarn::iface::systemconfig::testing::FakeSystemConfig& config) {
    config.setSetting("login.name", "core-test-login");
    config.setSetting("login.code", "core-test-code");
    config.setSetting("login.device", "core-test-device");
    config.setSetting("engine.address", kEngineAddress);
    config.setSetting("controller.address", "127.0.0.1");
}

FakeServices::FakeServices(std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService)
    : tuif(zarn::iface::tuifi::testing::FakeTuif::install()) {
    pri2::clearConfirmations();
    ssm::clearJournal();
    connector.setTimeService(std::move(timeService));
    setTestSettings(config);
}

FakeServices::~FakeServices() {
    // The listener refers to the timeline given to follow, so it must go before that timeline
    // does.
    ssm::setRebootListener(nullptr);
    zarn::iface::tuifi::testing::FakeTuif::uninstall();
}

// The sources capture this: the timeline must stop following before these services are destroyed.
void FakeServices::follow(Timeline& timeline) {
    // Lines that the stand-ins added between two updates of the timeline come
    // out grouped by stand-in in this order. A confirmation ends each phase,
    // so the framework comes last.
    timeline.follow("connector", [this] { return connector.journal(); });
    timeline.follow("config", [this] { return config.journal(); });
    timeline.follow("ssm", [] { return ssm::journal(); });
    timeline.follow("accessori", [this] { return accessor.journal(); });
    timeline.follow("tuifi", [this] { return tuif->journal(); });
    timeline.follow("transferi", [this] { return transfer.journal(); });
    timeline.follow("fmvli", [this] { return fmvl.journal(); });
    timeline.follow("icmp", [this] { return icmp.journal(); });
    timeline.follow("pri2", [] { return pri2::confirmations(); });
    ssm::setRebootListener([&timeline](const std::string&) { timeline.sync(); });
}

// The deterministic platform is the first base, so its time service exists before the fakes take
// it.
CorePlatform::CorePlatform() : FakeServices(timeService()) {}

void CorePlatform::journalObjects(Timeline& timeline) {
    // Unqualified, the name would find this member and hide the free function.
    core::journalObjects(*this, timeline);
}

void journalObjects(zarn::testing::DeterministicPlatform& platform, Timeline& timeline) {
    // Wraps the platform's own factory, which must already be owned by a shared pointer.
    zarn::iface::ao::testing::installObjectFactory(
        std::make_shared<JournallingObjectFactory>(platform.factory().shared_from_this(), timeline));
}

}  // namespace zarn::testing::core
