#pragma once

// The journal of a recording double: one entry per call, with its operation,
// its arguments as text and the thread that made it, readable as lines
// ("onPowerStateChanged 3"). Safe to use from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zarn::dvcprx::epc_tavik::testing {

struct RecordedCall {
    std::string operation;
    std::vector<std::string> arguments;
    std::thread::id thread;

    // The operation and its arguments, a space apart.
    std::string line() const;
};

class CallJournal {
  public:
    // Told of every call once it is recorded, on the caller's thread.
    using Observer = std::function<void(const RecordedCall&)>;
    // Whether the journal keeps the calls, or only counts them for an
    // observer that keeps its own record (the host's clients).
    enum class Keep { Calls, CountsOnly };

    explicit CallJournal(Observer observer = {}, Keep keep = Keep::Calls);

    std::vector<std::string> lines() const;
    std::vector<RecordedCall> calls() const;
    // Calls of the operation since the last clear.
    std::size_t count(std::string_view operation) const;
    // Forgets the calls and their counts.
    void clear();
    void setObserver(Observer observer);

    // For tests on real threads: true once the calls of the operations add
    // up to n; false when the bound passed first.
    bool waitFor(std::initializer_list<std::string_view> operations, std::size_t n,
                 std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

  protected:
    void record(std::string operation, std::vector<std::string> arguments = {});

  private:
    std::size_t countLocked(std::initializer_list<std::string_view> operations) const;

    const Keep mKeep;
    mutable std::mutex mMutex;
    mutable std::condition_variable mRecorded;
    std::vector<RecordedCall> mCalls;
    std::map<std::string, std::size_t, std::less<>> mCounts;
    Observer mObserver;
};

// Argument texts of the journals.
std::string text(bool value);
std::string text(int32_t value);
std::string text(uint32_t value);

}  // namespace zarn::dvcprx::epc_tavik::testing
