#pragma once

// Hooks of the diagnostic service for its test controls and the host: where
// records go, the trace level, and who names the running thread. Not part of
// the interface the module compiles against.

#include <functional>
#include <memory>
#include <string>

namespace dml::dus::detail {

enum class Kind { Trace, Fatal, Event, Syslog };

// One record as the service received it, before it is written out.
struct RecordData {
    Kind kind = Kind::Trace;
    int level = 0;
    const char* file = "";
    int line = 0;
    const char* function = "";
    const char* component = "";
    const char* message = "";
    int severity = 0;
    int code = 0;
    int event = 0;
    const std::string* thread = nullptr;
};

using Observer = std::function<void(const RecordData&)>;
using ThreadNameProvider = std::function<std::string()>;
// Seconds of the run so far, written beside the wall clock so that records
// line up with the host's timeline.
using ElapsedProvider = std::function<double()>;

// Every record is also handed to the observer (one at a time); empty removes it.
void setObserver(std::shared_ptr<const Observer> observer);

void setTraceLevel(int level);
int traceLevel();

// Output: standard error, a file (appended), or nothing at all.
void outputToStderr();
bool outputToFile(const std::string& path);
// Appends records to an open descriptor, which the service then owns; false
// (descriptor closed, output unchanged) when it cannot be used.
bool outputToDescriptor(int fd);
void outputToNothing();
// The error of the first record the output did not take since it was set; 0
// while every record was written.
int outputError();

// Names the current thread in records; an empty result falls back to the
// thread's own name. Empty provider removes it.
void setThreadNameProvider(std::shared_ptr<const ThreadNameProvider> provider);

// Gives the time stamp of records (a virtual clock's time); an empty result
// falls back to the local wall-clock time. Empty provider removes it.
using TimestampProvider = std::function<std::string()>;
void setTimestampProvider(std::shared_ptr<const TimestampProvider> provider);
// Gives each record's elapsed time; without one, the seconds since the
// service's first record.
void setElapsedProvider(std::shared_ptr<const ElapsedProvider> provider);

}  // namespace dml::dus::detail
