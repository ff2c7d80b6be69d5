#pragma once

// What runs reached: named rows (the reference model's states and
// transitions, the stimulus kinds drawn, ...). Every row that can be reached
// is declared up front, so that a summary can say which were never reached.
// Rows read like "accessor: Waiting --disconnectDevice--> Idle" or
// "stimulus: engine fail admin".

#include <cstddef>
#include <set>
#include <string>

namespace sim::host {

class Reach {
  public:
    // A row that can be reached; declaring it twice is harmless.
    void declare(const std::string& row) { mDeclared.insert(row); }
    // The row was reached; true when this is the first time. A row that was
    // not declared (a link state, a kind of timeline line) counts as reached
    // but adds nothing to the declared rows, so that their number is the
    // same for every exploration.
    bool hit(const std::string& row) { return mReached.insert(row).second; }
    // Adds what another run reached; the number of rows new to this one.
    std::size_t merge(const Reach& other) {
        std::size_t added = 0;
        for (const auto& row : other.mDeclared) mDeclared.insert(row);
        for (const auto& row : other.mReached) added += mReached.insert(row).second ? 1 : 0;
        return added;
    }

    const std::set<std::string>& declared() const { return mDeclared; }
    const std::set<std::string>& reached() const { return mReached; }
    // The declared rows reached, and the others reached.
    std::size_t reachedDeclared() const {
        std::size_t count = 0;
        for (const auto& row : mReached) count += mDeclared.count(row);
        return count;
    }
    std::size_t reachedUndeclared() const { return mReached.size() - reachedDeclared(); }

  private:
    std::set<std::string> mDeclared;
    std::set<std::string> mReached;
};

}  // namespace sim::host
