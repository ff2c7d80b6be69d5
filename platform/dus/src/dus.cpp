// The diagnostic service stand-in: one line per record, to standard error or
// to a file the host names, with an optional observer for tests.

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "dml/dus.h"
#include "dusinternal.h"

// The type behind the opaque dus_report_t handle. The text is stored inline, with one char more
// than DUS_MAX_MESSAGE for the terminator, so building a report allocates nothing.
struct dus_report {
    dml::dus::detail::Kind kind;
    int severity;
    int code;
    int event;
    char text[DUS_MAX_MESSAGE + 1];
};

namespace dml::dus::detail {
namespace {

// The process-wide settings. outputMutex guards the output fields and hooksMutex the hooks; no
// code here holds both at once, so there is no lock order to keep.
struct State {
    // Atomic, so trace_enabled reads it without a lock. The initial 1 lets level 1 traces through
    // and holds back level 2.
    std::atomic<int> traceLevel{1};

    std::mutex outputMutex;
    FILE* output = stderr;
    bool ownsOutput = false;
    // The error of the first record that the output did not take, 0 while
    // every record was written.
    int outputError = 0;

    std::mutex hooksMutex;
    // Each hook is a shared pointer so that a caller can copy it under hooksMutex and call it
    // after unlocking. A hook that is replaced meanwhile lives until that call has returned.
    std::shared_ptr<const Observer> observer;
    std::shared_ptr<const ThreadNameProvider> threadNameProvider;
    std::shared_ptr<const TimestampProvider> timestampProvider;
    std::shared_ptr<const ElapsedProvider> elapsedProvider;
    // Set when state() is first called; the default elapsed time counts from here.
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Never destroyed: records may still arrive from threads and static
// destructors while the process ends.
State& state() {
    static State* s = new State;
    return *s;
}

thread_local char tMessage[DUS_MAX_MESSAGE + 1];
// dus_trc_log carries no level: a trace asks trace_enabled for its level just
// before it logs, so the level last asked on this thread is the trace's level.
thread_local int tLastAskedLevel = 0;
// One report per thread, shared by dus_sds_fatal and dus_sds_event: building either kind
// overwrites the report this thread built before.
thread_local dus_report tReport;

// Formats into a bounded buffer; a failure or an overflow gives the
// replacement text, never a truncated message.
void formatInto(char* buffer, const char* format, va_list args) {
    // vsnprintf returns the length the whole text needs, not what it wrote. A text of 8191
    // characters fits with its terminator; one of 8192 returns 8192 and is replaced below. A null
    // format takes the same path through -1.
    int n = format ? std::vsnprintf(buffer, DUS_MAX_MESSAGE + 1, format, args) : -1;
    if (n < 0 || n > DUS_MAX_MESSAGE) {
        std::snprintf(buffer, DUS_MAX_MESSAGE + 1, "%s", DUS_MALFORMED);
    }
}

// Asks the provider first, then the system's name for the thread, and gives "?" if that lookup
// fails. The provider runs without the lock, so it may itself change the hooks.
std::string threadName() {
    std::shared_ptr<const ThreadNameProvider> provider;
    {
        std::lock_guard lock(state().hooksMutex);
        provider = state().threadNameProvider;
    }
    // Both tests are needed: the pointer may be null, and it may also hold an empty function,
    // which would throw when called.
    if (provider && *provider) {
        std::string name = (*provider)();
        if (!name.empty()) return name;
    }
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "?";
    return name;
}

std::string timestamp() {
    using namespace std::chrono;
    std::shared_ptr<const TimestampProvider> provider;
    {
        std::lock_guard lock(state().hooksMutex);
        provider = state().timestampProvider;
    }
    if (provider && *provider) {
        std::string stamp = (*provider)();
        if (!stamp.empty()) return stamp;
    }
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    // Keeps only the part below one second: 1234567 ms since the epoch leaves 567, and 5 is
    // printed as ".005" after the seconds.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    std::size_t len = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + len, sizeof text - len, ".%03d", static_cast<int>(ms));
    return text;
}

// "+12.345s": the run's time of the record.
std::string elapsed() {
    std::shared_ptr<const ElapsedProvider> provider;
    {
        std::lock_guard lock(state().hooksMutex);
        provider = state().elapsedProvider;
    }
    // Unlike the name and the time stamp, the provider's number has no fallback value: 0 is
    // printed as "+0.000s".
    double seconds =
        provider && *provider
            ? (*provider)()
            : std::chrono::duration<double>(std::chrono::steady_clock::now() - state().start).count();
    char text[40];
    std::snprintf(text, sizeof text, "+%.3fs", seconds);
    return text;
}

// Keeps one record on one line: line breaks inside a message are escaped.
void appendEscaped(std::string& line, const char* text) {
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            line += "\\n";
        } else if (*p == '\r') {
            line += "\\r";
        } else {
            line += *p;
        }
    }
}

// formatLine dereferences the text fields to see whether they are empty, and the capture sink
// copies them into strings, so a null from a C caller has to become "" first.
const char* orEmpty(const char* text) {
    return text ? text : "";
}

// The record's line as the output shows it.
std::string formatLine(const RecordData& data, const std::string& thread) {
    std::string line = timestamp();
    line += ' ';
    line += elapsed();
    line += " [";
    line += thread;
    line += "] ";
    switch (data.kind) {
        case Kind::Trace:
            line += "L" + std::to_string(data.level);
            break;
        case Kind::Fatal:
            line += "FATAL";
            break;
        case Kind::Event:
            line += "EVENT";
            break;
        case Kind::Syslog:
            line += "SYSLOG";
            break;
    }
    line += ' ';
    line += *data.component ? data.component : "-";
    line += ' ';
    line += *data.file ? data.file : "-";
    line += ':' + std::to_string(data.line) + ' ';
    line += *data.function ? data.function : "-";
    line += ": ";
    if (data.kind == Kind::Fatal) {
        line += "severity=" + std::to_string(data.severity) + " code=" + std::to_string(data.code) + " ";
    } else if (data.kind == Kind::Event) {
        line += "event=" + std::to_string(data.event) + " ";
    }
    appendEscaped(line, data.message);
    line += '\n';
    return line;
}

// Every record passes through here on the thread that logged it: first to the output, then to the
// observer. The observer gets it even when there is no output.
void record(RecordData data) {
    std::string thread = threadName();
    // Points to a local string, so an observer that wants the name later must copy it before it
    // returns.
    data.thread = &thread;

    State& s = state();
    // The line is made only for an output that takes it.
    bool hasOutput = false;
    {
        std::lock_guard lock(s.outputMutex);
        hasOutput = s.output != nullptr;
    }
    if (hasOutput) {
        // Formatted without outputMutex, since this runs the time stamp and elapsed providers,
        // which may be slow or change the output themselves.
        const std::string line = formatLine(data, thread);
        std::lock_guard lock(s.outputMutex);
        // Checked again, because the output may have been removed while the line was being made.
        if (s.output) {
            // Cleared so that an old errno is not taken for this write's error. If the write fails
            // and sets none, EIO is kept, so a failure is never stored as 0.
            errno = 0;
            // Flushed for each record, so that an error of the underlying write shows up here and
            // not at some later record.
            const bool written = std::fputs(line.c_str(), s.output) >= 0 && std::fflush(s.output) == 0;
            if (!written && s.outputError == 0) {
                s.outputError = errno != 0 ? errno : EIO;
            }
        }
    }
    std::shared_ptr<const Observer> observer;
    {
        std::lock_guard lock(s.hooksMutex);
        observer = s.observer;
    }
    if (observer && *observer) (*observer)(data);
}

// Swaps the output under the lock, so no record is halfway through a write when the old file
// closes. Only a stream the service opened is closed, never stderr. The stored error starts again
// at 0 for the new output.
void replaceOutput(FILE* output, bool owns) {
    State& s = state();
    std::lock_guard lock(s.outputMutex);
    if (s.ownsOutput && s.output) std::fclose(s.output);
    s.output = output;
    s.outputError = 0;
    s.ownsOutput = owns;
}

}  // namespace

void setObserver(std::shared_ptr<const Observer> observer) {
    std::lock_guard lock(state().hooksMutex);
    state().observer = std::move(observer);
}

void setTraceLevel(int level) {
    state().traceLevel.store(level);
}
int traceLevel() {
    return state().traceLevel.load();
}

void outputToStderr() {
    replaceOutput(stderr, false);
}

bool outputToFile(const std::string& path) {
    // Opened before anything is replaced, so a failure leaves the current output in use.
    FILE* file = std::fopen(path.c_str(), "a");
    if (!file) return false;
    replaceOutput(file, true);
    return true;
}

bool outputToDescriptor(int fd) {
    FILE* file = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (!file) {
        // fdopen leaves the descriptor open when it fails, and the service owns it by now, so it
        // is closed here. On success the later fclose closes it.
        if (fd >= 0) close(fd);
        return false;
    }
    replaceOutput(file, true);
    return true;
}

void outputToNothing() {
    replaceOutput(nullptr, false);
}

int outputError() {
    State& s = state();
    std::lock_guard lock(s.outputMutex);
    return s.outputError;
}

void setElapsedProvider(std::shared_ptr<const ElapsedProvider> provider) {
    std::lock_guard lock(state().hooksMutex);
    state().elapsedProvider = std::move(provider);
}

void setThreadNameProvider(std::shared_ptr<const ThreadNameProvider> provider) {
    std::lock_guard lock(state().hooksMutex);
    state().threadNameProvider = std::move(provider);
}

void setTimestampProvider(std::shared_ptr<const TimestampProvider> provider) {
    std::lock_guard lock(state().hooksMutex);
    state().timestampProvider = std::move(provider);
}

}  // namespace dml::dus::detail

using dml::dus::detail::Kind;
using dml::dus::detail::RecordData;

extern "C" {

__attribute__((visibility("default"))) int trace_enabled(int level) {
    // Stored even when the answer is 0, for the dus_trc_log that may follow on this thread.
    dml::dus::detail::tLastAskedLevel = level;
    // With the trace level at 1, level 1 gives 1 and level 2 gives 0. Levels below 1 are refused
    // at any setting.
    return level >= 1 && level <= dml::dus::detail::traceLevel() ? 1 : 0;
}

__attribute__((visibility("default"))) dus_msg_t dus_trc_msg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    dml::dus::detail::formatInto(dml::dus::detail::tMessage, format, args);
    va_end(args);
    return dml::dus::detail::tMessage;
}

__attribute__((visibility("default"))) void dus_trc_log(const char* file, int line, const char* function,
                                                        const char* component, dus_msg_t msg) {
    using dml::dus::detail::orEmpty;
    RecordData data;
    data.kind = Kind::Trace;
    data.level = dml::dus::detail::tLastAskedLevel;
    data.file = orEmpty(file);
    data.line = line;
    data.function = orEmpty(function);
    data.component = orEmpty(component);
    data.message = orEmpty(msg);
    dml::dus::detail::record(data);
}

__attribute__((visibility("default"))) dus_report_t dus_sds_fatal(int severity, int code, const char* format,
                                                                  ...) {
    dus_report& report = dml::dus::detail::tReport;
    report.kind = Kind::Fatal;
    report.severity = severity;
    report.code = code;
    // Reset because the report is reused and may still hold the number of an earlier event.
    report.event = 0;
    va_list args;
    va_start(args, format);
    dml::dus::detail::formatInto(report.text, format, args);
    va_end(args);
    return &report;
}

__attribute__((visibility("default"))) dus_report_t dus_sds_event(int event, const char* text) {
    dus_report& report = dml::dus::detail::tReport;
    report.kind = Kind::Event;
    report.severity = 0;
    report.code = 0;
    report.event = event;
    // The replacement goes in first and stays if the text is null or longer than 8191 characters.
    // The text is an argument of "%s", so percent signs in it are kept as they are.
    std::snprintf(report.text, sizeof report.text, "%s", DUS_MALFORMED);
    if (text && std::char_traits<char>::length(text) <= DUS_MAX_MESSAGE) {
        std::snprintf(report.text, sizeof report.text, "%s", text);
    }
    return &report;
}

__attribute__((visibility("default"))) void dus_sds_log(const char* file, int line, const char* function,
                                                        const char* component, dus_report_t report) {
    // A null report leaves no record at all.
    if (!report) return;
    using dml::dus::detail::orEmpty;
    RecordData data;
    data.kind = report->kind;
    data.file = orEmpty(file);
    data.line = line;
    data.function = orEmpty(function);
    data.component = orEmpty(component);
    data.message = report->text;
    data.severity = report->severity;
    data.code = report->code;
    data.event = report->event;
    // No trace level is consulted on this path, so reports go out even at level 0.
    dml::dus::detail::record(data);
}

__attribute__((visibility("default"))) void dus_syslog(const char* text) {
    RecordData data;
    data.kind = Kind::Syslog;
    data.message = dml::dus::detail::orEmpty(text);
    dml::dus::detail::record(data);
}

}  // extern "C"
