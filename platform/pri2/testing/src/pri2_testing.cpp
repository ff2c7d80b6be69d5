#include "zarn/iface/pri2/pri2_testing.h"

#include "Confirmations.h"

namespace zarn::iface::pri2::testing {

std::vector<std::string> confirmations() {
    return detail::Confirmations::instance().lines();
}

void clearConfirmations() {
    detail::Confirmations::instance().clear();
}

bool waitForConfirmation(const std::string& moduleName, Phase phase, std::chrono::milliseconds timeout,
                         size_t count) {
    return detail::Confirmations::instance().waitFor(moduleName, phase, count, timeout);
}

void setConfirmationListener(std::function<void(const std::string& moduleName, Phase phase)> listener) {
    detail::Confirmations::instance().setListener(std::move(listener));
}

}  // namespace zarn::iface::pri2::testing
