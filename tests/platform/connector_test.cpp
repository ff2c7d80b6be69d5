/*
 * Checks that a FakeConnector stands in for the process-wide connector during its lifetime,
 * recording calls made through it, and that a different, usable connector is returned afterwards.
 */
#include <gtest/gtest.h>

#include "zarn/dvcprx/epc_tavik/IConnector.h"
#include "zarn/dvcprx/epc_tavik/testing/FakeConnector.h"

namespace {

using zarn::dvcprx::epc_tavik::IConnector;
using zarn::dvcprx::epc_tavik::IControllerStateProtocols;
using zarn::dvcprx::epc_tavik::testing::FakeConnector;

TEST(Connector, FakeIsTheProcessConnectorWhileItExists) {
    // Declared outside the block so the connector obtained after the fake's destruction can still
    // be compared with it.
    std::shared_ptr<IConnector> fromFake;
    {
        FakeConnector fake;
        fromFake = fake.connector();
        EXPECT_EQ(IConnector::getConnector(), fromFake);
        fake.setEngineLocal(false);
        EXPECT_FALSE(IConnector::getConnector()->isEngineLocal());
        IConnector::getConnector()->getErrorReporter()->report(7);
        IConnector::getConnector()->setControllerStateProtocols(nullptr);
        IConnector::getConnector()->setPrinterStateProtocols(nullptr);

        EXPECT_EQ(fake.errorReports(), std::vector<int32_t>{7});
        // The whole journal must match in call order; setEngineLocal and getErrorReporter add no
        // entries.
        const std::vector<std::string> expected{"isEngineLocal -> false", "report 7",
                                                "setControllerStateProtocols empty",
                                                "setPrinterStateProtocols empty"};
        EXPECT_EQ(fake.journal(), expected);
    }
    auto fallback = IConnector::getConnector();
    EXPECT_NE(fallback, fromFake);
    // The fake was set to false, so true shows that setting did not carry over.
    EXPECT_TRUE(fallback->isEngineLocal());
    EXPECT_TRUE(fallback->getErrorReporter());
}

}  // namespace
