#pragma once

// A connector for tests and the host. While a FakeConnector exists,
// IConnector::getConnector gives its connector. It keeps a journal of what the
// module gave it and the error codes reported. One fake is installed at a
// time; a new one replaces the previous.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zarn/dvcprx/epc_tavik/IConnector.h"

namespace zarn::dvcprx::epc_tavik::testing {

class FakeConnector {
  public:
    FakeConnector();
    // Gives the process default connector back.
    ~FakeConnector();
    FakeConnector(const FakeConnector&) = delete;
    FakeConnector& operator=(const FakeConnector&) = delete;

    void setTimeService(std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService);
    // Default true.
    void setEngineLocal(bool local);

    std::shared_ptr<IConnector> connector() const;
    // Called with each code given to IErrorReporter::report, on the reporting
    // thread, after it is journalled; an empty function removes the listener.
    void setReportListener(std::function<void(int32_t code)> listener);
    // The codes given to IErrorReporter::report, oldest first.
    std::vector<int32_t> errorReports() const;
    std::shared_ptr<IControllerStateProtocols> controllerStateProtocols() const;
    std::shared_ptr<IPrinterStateProtocols> printerStateProtocols() const;

    // One line per call, in order:
    //   "setControllerStateProtocols set" / "setControllerStateProtocols empty"
    //   "setPrinterStateProtocols set" / "setPrinterStateProtocols empty"
    //   "report 42"
    //   "isEngineLocal -> true"
    std::vector<std::string> journal() const;
    void clearJournal();

    class Connector;

  private:
    std::shared_ptr<Connector> mConnector;
};

}  // namespace zarn::dvcprx::epc_tavik::testing
