#include "zarn/testing/deterministicplatform.h"

namespace zarn::testing {

using zarn::iface::ao::testing::DeterministicObjectFactory;
using zarn::proglibs::timeservice::testing::VirtualTimeService;

DeterministicPlatform::DeterministicPlatform()
    : mPreviousTraceLevel(dml::testing::control::traceLevel()),
      mCapture(std::make_unique<dml::testing::CaptureSink>()),
      mFactory(DeterministicObjectFactory::install()),
      mTimeService(VirtualTimeService::create(mFactory)) {
    dml::testing::control::setTraceLevel(2);
    // Records name the object whose item is running, as they would on its thread.
    dml::testing::control::setThreadNameProvider(
        [] { return DeterministicObjectFactory::runningObjectName(); });
}

DeterministicPlatform::~DeterministicPlatform() {
    // Dropping queued work may release objects under test; their last traces
    // still reach the capture sink.
    mFactory->reset();
    DeterministicObjectFactory::uninstall();
    dml::testing::control::setThreadNameProvider(nullptr);
    dml::testing::control::setTraceLevel(mPreviousTraceLevel);
}

std::size_t DeterministicPlatform::runUntilIdle() {
    return mFactory->runUntilIdle();
}
void DeterministicPlatform::advance(std::chrono::milliseconds d) {
    mFactory->advance(d);
}
std::size_t DeterministicPlatform::pendingCount() const {
    return mFactory->pendingCount();
}
std::chrono::milliseconds DeterministicPlatform::now() const {
    return mFactory->now();
}

}  // namespace zarn::testing
