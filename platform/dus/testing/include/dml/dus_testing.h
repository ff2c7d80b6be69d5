#pragma once

// Test controls of the diagnostic service: a capture sink that keeps every
// record with its fields, and the switches for the trace level, the output and
// the name that records give the running thread. For tests and the host only.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dml::testing {

enum class RecordKind { Trace, Fatal, Event, Syslog };

// One trace or report as the service received it.
struct Record {
    RecordKind kind = RecordKind::Trace;
    int level = 0;  // traces only
    std::string file;
    int line = 0;
    std::string function;
    std::string component;
    std::string message;
    int severity = 0;  // fatal reports only
    int code = 0;      // fatal reports only
    int event = 0;     // event reports only
    std::string thread;
};

// Keeps every record while it exists; records from any thread. Only one sink
// is installed at a time: a new one replaces the previous one.
class CaptureSink {
  public:
    CaptureSink();
    ~CaptureSink();
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    std::vector<Record> records() const;
    // How many records were captured, and those from the index on, so that a
    // watcher reads each record once.
    std::size_t size() const;
    std::vector<Record> recordsFrom(std::size_t first) const;
    // Calls `visit` with the index and the record of each record from the
    // index `first` on that was captured when the call began, in order,
    // without copying them: a record stays where it is while others come (on
    // any thread, `visit`'s own included), until clear().
    void visitFrom(std::size_t first,
                   const std::function<void(std::size_t index, const Record& record)>& visit) const;
    // Traces of one level; level 0 gives the traces of every level.
    std::vector<Record> traces(int level = 0) const;
    std::vector<Record> fatals() const;
    std::vector<Record> events() const;
    std::vector<Record> syslogs() const;
    // Messages of the traces of one level (0: every level), in order.
    std::vector<std::string> traceMessages(int level = 0) const;

    // True when some record's message contains the text.
    bool contains(std::string_view text) const;
    // True when a trace of that level has exactly that message.
    bool hasTrace(int level, std::string_view message) const;
    // True when a fatal report has exactly that message.
    bool hasFatal(std::string_view message) const;

    void clear();

  private:
    struct Store {
        mutable std::mutex mutex;
        std::deque<Record> records;  // a record stays in place as more come
    };
    std::shared_ptr<Store> mStore;
};

// Process-wide switches of the service.
namespace control {

// 0: no traces, 1: major steps and failures, 2: details as well.
void setTraceLevel(int level);
int traceLevel();

void outputToStderr();
// Appends records to the file; false (output unchanged) when it cannot be opened.
bool outputToFile(const std::string& path);
// Appends records to an open descriptor, which the service then owns (the
// host opens its log file itself, safely); false when it cannot be used.
bool outputToDescriptor(int fd);
void outputToNothing();
// The errno of the first record that the output did not take since it was
// set (a full disk, a closed pipe); 0 while every record was written.
int outputError();

// Names the running thread in records (the deterministic active objects use
// it); an empty result falls back to the thread's own name. An empty function
// removes the provider.
void setThreadNameProvider(std::function<std::string()> provider);

// Gives the time stamp that records carry (the host's virtual clock); an empty
// result falls back to the local wall-clock time. An empty function removes
// the provider.
void setTimestampProvider(std::function<std::string()> provider);
// The seconds of the run that each record carries beside the wall clock
// (the host gives its scenario time); an empty function gives the seconds
// since the service started.
void setElapsedProvider(std::function<double()> provider);

}  // namespace control

}  // namespace dml::testing
