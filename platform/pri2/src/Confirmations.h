#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zarn/iface/pri2/Module.h"

namespace zarn::iface::pri2::detail {

// The record of every phase confirmation in the process, in the order given.
// Confirmations may come from any thread.
class Confirmations {
  public:
    static Confirmations& instance();

    void add(const std::string& moduleName, Phase phase);
    std::vector<std::string> lines() const;
    void clear();
    bool waitFor(const std::string& moduleName, Phase phase, size_t count, std::chrono::milliseconds timeout);
    void setListener(std::function<void(const std::string&, Phase)> listener);

  private:
    struct Entry {
        std::string moduleName;
        Phase phase;
    };

    size_t countLocked(const std::string& moduleName, Phase phase) const;

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Entry> mEntries;
    std::function<void(const std::string&, Phase)> mListener;
};

std::string line(const std::string& moduleName, Phase phase);

}  // namespace zarn::iface::pri2::detail
