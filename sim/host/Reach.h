#pragma once

// What runs reached: named rows (the reference model's states and
// transitions, the stimulus kinds drawn, ...). Every row that can be reached
// is declared up front, so that a summary can say which were never reached.
// Rows read like "accessor: Waiting --disconnectDevice--> Idle" or
// "stimulus: engine fail admin".
//
// A run declares some hundred rows and reaches as many: each row's text is
// kept once for the whole process and a Reach holds numbers, so that
// declaring, reaching and adding runs up costs no text copies. The rows are
// given as sorted texts only when they are read.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim::host {

// The process's row texts, each under a number that stays for the process's
// life. Any thread may use it.
class RowNames {
  public:
    static std::uint32_t id(std::string_view row) {
        Table& table = instance();
        std::lock_guard lock(table.mutex);
        auto found = table.ids.find(row);
        if (found != table.ids.end()) return found->second;
        const auto next = static_cast<std::uint32_t>(table.texts.size());
        const std::string& kept = table.texts.emplace_back(row);
        table.ids.emplace(std::string_view(kept), next);
        return next;
    }
    static const std::string& text(std::uint32_t id) {
        Table& table = instance();
        std::lock_guard lock(table.mutex);
        return table.texts[id];
    }

  private:
    struct Table {
        std::mutex mutex;
        std::deque<std::string> texts;  // stays where it is as it grows
        std::unordered_map<std::string_view, std::uint32_t> ids;
    };
    static Table& instance() {
        // Never destroyed: runs on other threads may still name rows at exit.
        static Table* table = new Table;
        return *table;
    }
};

class Reach {
  public:
    // A row that can be reached; declaring it twice is harmless.
    void declare(std::string_view row) { declareId(RowNames::id(row)); }
    // The row was reached; true when this is the first time. A row that was
    // not declared (a link state, a kind of timeline line) counts as reached
    // but adds nothing to the declared rows, so that their number is the
    // same for every exploration.
    bool hit(std::string_view row) { return hitId(RowNames::id(row)); }
    // Adds what another run reached; the number of rows new to this one.
    std::size_t merge(const Reach& other) {
        std::size_t added = 0;
        for (auto id : other.mDeclared.ids) declareId(id);
        for (auto id : other.mReached.ids) added += hitId(id) ? 1 : 0;
        return added;
    }

    // The rows as texts, sorted.
    const std::set<std::string>& declared() const { return mDeclared.texts(); }
    const std::set<std::string>& reached() const { return mReached.texts(); }
    // The rows by number (RowNames), in the order they first came.
    const std::vector<std::uint32_t>& declaredIds() const { return mDeclared.ids; }
    const std::vector<std::uint32_t>& reachedIds() const { return mReached.ids; }
    // The declared rows reached, and the others reached.
    std::size_t reachedDeclared() const {
        std::size_t count = 0;
        for (auto id : mReached.ids) count += mDeclared.has(id) ? 1 : 0;
        return count;
    }
    std::size_t reachedUndeclared() const { return mReached.ids.size() - reachedDeclared(); }
    // The same by a row's number (RowNames::id), for a row a caller hits
    // often and looks up once.
    void declareId(std::uint32_t id) { mDeclared.add(id); }
    bool hitId(std::uint32_t id) { return mReached.add(id); }

  private:
    struct Rows {
        std::vector<std::uint32_t> ids;
        std::vector<bool> flags;  // by id
        mutable std::set<std::string> sorted;
        mutable bool sortedValid = true;

        bool has(std::uint32_t id) const { return id < flags.size() && flags[id]; }
        bool add(std::uint32_t id) {
            if (has(id)) return false;
            if (flags.size() <= id) flags.resize(id + 1 + id / 2, false);
            flags[id] = true;
            ids.push_back(id);
            sortedValid = false;
            return true;
        }
        const std::set<std::string>& texts() const {
            if (!sortedValid) {
                sorted.clear();
                for (auto id : ids) sorted.insert(RowNames::text(id));
                sortedValid = true;
            }
            return sorted;
        }
    };

    Rows mDeclared;
    Rows mReached;
};

}  // namespace sim::host
