#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zarn::iface::ssm2i::detail {

// What the process's modules asked of the system state manager, one line per
// call, and the listener told of each reboot request.
class SsmJournal {
  public:
    static SsmJournal& instance();

    void add(const std::string& line);
    void rebootRequested(const std::string& moduleName);

    std::vector<std::string> lines() const;
    void clear();
    void setRebootListener(std::function<void(const std::string&)> listener);

  private:
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
    std::function<void(const std::string&)> mRebootListener;
};

}  // namespace zarn::iface::ssm2i::detail
