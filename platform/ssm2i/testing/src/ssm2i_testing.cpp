#include "zarn/iface/ssm2i/ssm2i_testing.h"

#include "SsmJournal.h"

namespace zarn::iface::ssm2i::testing {

std::vector<std::string> journal() {
    return detail::SsmJournal::instance().lines();
}

void clearJournal() {
    detail::SsmJournal::instance().clear();
}

void setRebootListener(std::function<void(const std::string& moduleName)> listener) {
    detail::SsmJournal::instance().setRebootListener(std::move(listener));
}

}  // namespace zarn::iface::ssm2i::testing
