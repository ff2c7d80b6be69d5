// The binding of a component's data to its active object: the two failed
// checks are fatal reports with their exact texts, and access from the
// object's own work passes silently.

#include <gtest/gtest.h>

#include <memory>

#include "zarn/iface/ao/IObjectFactory.h"
#include "zarn/iface/ao/Inner.h"
#include "zarn/testing/deterministicplatform.h"

namespace {

using zarn::iface::ao::IActiveObject;
using zarn::iface::ao::Inner;
using zarn::iface::ao::IObjectFactory;

struct InnerData {
    int mCount = 0;
};

// The platform is declared first, so it is in place before the factory is asked for an object, and
// it outlives that object.
class InnerTest : public ::testing::Test {
  protected:
    zarn::testing::DeterministicPlatform mPlatform;
    std::shared_ptr<IActiveObject> mObject = IObjectFactory::GetObjectFactory()->createObject("EPC Tuif");
};

// A fatal report does not stop the caller: get() reports the missing object and still returns the
// data with its 3.
TEST_F(InnerTest, UnboundDataIsReportedAndStillGiven) {
    Inner<InnerData> inner(nullptr, InnerData{3});
    EXPECT_EQ(inner.get()->mCount, 3);

    auto fatals = mPlatform.capture().fatals();
    ASSERT_EQ(fatals.size(), 1u);
    EXPECT_EQ(fatals[0].message, "The inner data is not associated with an active object.");
    EXPECT_EQ(fatals[0].severity, 1);
    EXPECT_EQ(fatals[0].code, 11504);
    EXPECT_EQ(fatals[0].component, "EPC_TAVIK2");
    // The T stays a letter because the part that names the actual type is cut from the function's
    // text.
    EXPECT_EQ(fatals[0].function, "zarn::iface::ao::Inner<T>::get");
}

TEST_F(InnerTest, AccessOutsideTheObjectsWorkIsReported) {
    Inner<InnerData> inner(mObject);
    // The test body is not work of mObject. A single use of the arrow is one access and gives
    // exactly one report.
    inner->mCount = 1;

    auto fatals = mPlatform.capture().fatals();
    ASSERT_EQ(fatals.size(), 1u);
    EXPECT_EQ(fatals[0].message, "Illegal access: active object thread required");
    EXPECT_EQ(fatals[0].severity, 1);
    EXPECT_EQ(fatals[0].code, 11504);
}

TEST_F(InnerTest, AccessFromAnotherObjectsWorkIsReported) {
    // Shared, so that the posted work holds the data until it runs.
    auto inner = std::make_shared<Inner<InnerData>>(mObject);
    auto other = IObjectFactory::GetObjectFactory()->createObject("EPC Protocols");
    other->post([inner] { inner->get()->mCount = 1; });
    // Posted work waits for this call. Running inside some object's work is not enough: it has to
    // be the object the data is bound to.
    mPlatform.runUntilIdle();
    EXPECT_TRUE(mPlatform.capture().hasFatal("Illegal access: active object thread required"));
}

// The three increments and the read run in the order they were posted, so the read sees 3. The
// reference to seen stays valid because the queue is emptied before the test returns.
TEST_F(InnerTest, AccessFromOwnWorkPassesSilently) {
    auto inner = std::make_shared<Inner<InnerData>>(mObject);
    for (int i = 0; i < 3; ++i) mObject->post([inner] { ++inner->get()->mCount; });
    int seen = 0;
    mObject->post([inner, &seen] { seen = inner->get()->mCount; });
    mPlatform.runUntilIdle();
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(mPlatform.capture().fatals().empty());
}

}  // namespace
