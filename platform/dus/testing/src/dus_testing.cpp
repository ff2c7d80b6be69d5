/*
 * Captures the diagnostic service's records for tests and passes the control switches on to the
 * service. A CaptureSink installs an observer that turns each incoming record into an owned copy
 * and appends it to a mutex-guarded store. The queries then work on that store: most copy it and
 * filter the copy, while visitFrom reads the records in place. The provider setters wrap a
 * function in a shared pointer, or pass null to remove it.
 */
#include "dml/dus_testing.h"

#include "dusinternal.h"

namespace dml::testing {

namespace detail = dml::dus::detail;

namespace {

// Keeps the public enum apart from the internal one. The return after the switch covers a value
// outside the enumerators.
RecordKind kindOf(detail::Kind kind) {
    switch (kind) {
        case detail::Kind::Trace:
            return RecordKind::Trace;
        case detail::Kind::Fatal:
            return RecordKind::Fatal;
        case detail::Kind::Event:
            return RecordKind::Event;
        case detail::Kind::Syslog:
            return RecordKind::Syslog;
    }
    return RecordKind::Trace;
}

}  // namespace

CaptureSink::CaptureSink() : mStore(std::make_shared<Store>()) {
    // The observer holds the store, not the sink, so that a record arriving
    // from another thread while the sink goes away still has a place to land.
    auto store = mStore;
    // Runs on the thread that logs. The data's pointers lead to that thread's buffers and locals,
    // which are reused or gone later, so each text is copied into the record.
    detail::setObserver(std::make_shared<const detail::Observer>([store](const detail::RecordData& data) {
        Record record;
        record.kind = kindOf(data.kind);
        record.level = data.level;
        record.file = data.file;
        record.line = data.line;
        record.function = data.function;
        record.component = data.component;
        record.message = data.message;
        record.severity = data.severity;
        record.code = data.code;
        record.event = data.event;
        if (data.thread) record.thread = *data.thread;
        // Locked only once the record is complete, so the copying does not hold up other threads
        // or readers.
        std::lock_guard lock(store->mutex);
        store->records.push_back(std::move(record));
    }));
}

CaptureSink::~CaptureSink() {
    // Stops new deliveries. A call already running holds its own reference to the observer, and
    // through it to the store, so it can still finish.
    detail::setObserver(nullptr);
}

std::vector<Record> CaptureSink::records() const {
    std::lock_guard lock(mStore->mutex);
    return {mStore->records.begin(), mStore->records.end()};
}

std::size_t CaptureSink::size() const {
    std::lock_guard lock(mStore->mutex);
    return mStore->records.size();
}

std::vector<Record> CaptureSink::recordsFrom(std::size_t first) const {
    std::lock_guard lock(mStore->mutex);
    // Also keeps the iterator below from passing the end. With 5 records, first 5 gives nothing
    // and first 3 gives the records 3 and 4.
    if (first >= mStore->records.size()) return {};
    return {mStore->records.begin() + static_cast<std::ptrdiff_t>(first), mStore->records.end()};
}

// Collects pointers under the lock and visits after releasing it, so visit may log or query the
// sink without deadlock. Appending to a deque does not move its elements, so the pointers hold
// while records arrive; clear() destroys them and must not run during a visit.
void CaptureSink::visitFrom(std::size_t first,
                            const std::function<void(std::size_t index, const Record& record)>& visit) const {
    std::vector<const Record*> taken;
    {
        std::lock_guard lock(mStore->mutex);
        if (first >= mStore->records.size()) return;
        taken.reserve(mStore->records.size() - first);
        for (std::size_t i = first; i < mStore->records.size(); ++i) taken.push_back(&mStore->records[i]);
    }
    // Reports the index in the store: with first 3, the first record visited is number 3.
    for (std::size_t i = 0; i < taken.size(); ++i) visit(first + i, *taken[i]);
}

std::vector<Record> CaptureSink::traces(int level) const {
    std::vector<Record> result;
    // records() returns a copy, so the filter runs without the lock and sees the store as it was
    // at one moment. The other kind filters work the same way.
    for (auto& record : records()) {
        if (record.kind == RecordKind::Trace && (level == 0 || record.level == level))
            result.push_back(record);
    }
    return result;
}

std::vector<Record> CaptureSink::fatals() const {
    std::vector<Record> result;
    for (auto& record : records()) {
        if (record.kind == RecordKind::Fatal) result.push_back(record);
    }
    return result;
}

std::vector<Record> CaptureSink::events() const {
    std::vector<Record> result;
    for (auto& record : records()) {
        if (record.kind == RecordKind::Event) result.push_back(record);
    }
    return result;
}

std::vector<Record> CaptureSink::syslogs() const {
    std::vector<Record> result;
    for (auto& record : records()) {
        if (record.kind == RecordKind::Syslog) result.push_back(record);
    }
    return result;
}

std::vector<std::string> CaptureSink::traceMessages(int level) const {
    std::vector<std::string> result;
    for (auto& record : traces(level)) result.push_back(record.message);
    return result;
}

// Searches records of every kind. An empty text matches as soon as there is one record, and an
// empty store gives false.
bool CaptureSink::contains(std::string_view text) const {
    for (auto& record : records()) {
        if (record.message.find(text) != std::string::npos) return true;
    }
    return false;
}

bool CaptureSink::hasTrace(int level, std::string_view message) const {
    // Level 0 passes through to traces(), so it accepts the message at any level.
    for (auto& record : traces(level)) {
        if (record.message == message) return true;
    }
    return false;
}

bool CaptureSink::hasFatal(std::string_view message) const {
    for (auto& record : fatals()) {
        if (record.message == message) return true;
    }
    return false;
}

void CaptureSink::clear() {
    std::lock_guard lock(mStore->mutex);
    // Numbering starts at 0 again, so a watcher that keeps an index for recordsFrom or visitFrom
    // must reset it.
    mStore->records.clear();
}

namespace control {

void setTraceLevel(int level) {
    detail::setTraceLevel(level);
}
int traceLevel() {
    return detail::traceLevel();
}
void outputToStderr() {
    detail::outputToStderr();
}
bool outputToFile(const std::string& path) {
    return detail::outputToFile(path);
}
bool outputToDescriptor(int fd) {
    return detail::outputToDescriptor(fd);
}
void outputToNothing() {
    detail::outputToNothing();
}
int outputError() {
    return detail::outputError();
}

void setElapsedProvider(std::function<double()> provider) {
    // An empty function becomes a null pointer, which makes the service count from its own start
    // again.
    if (!provider) {
        detail::setElapsedProvider(nullptr);
    } else {
        detail::setElapsedProvider(std::make_shared<const detail::ElapsedProvider>(std::move(provider)));
    }
}

void setThreadNameProvider(std::function<std::string()> provider) {
    if (!provider) {
        detail::setThreadNameProvider(nullptr);
    } else {
        // The service shares this one object, so a record copies a pointer and not the function
        // with its captures. The provider can be called from any thread that logs.
        detail::setThreadNameProvider(
            std::make_shared<const detail::ThreadNameProvider>(std::move(provider)));
    }
}

void setTimestampProvider(std::function<std::string()> provider) {
    if (!provider) {
        // Null brings back the local wall-clock time.
        detail::setTimestampProvider(nullptr);
    } else {
        detail::setTimestampProvider(std::make_shared<const detail::TimestampProvider>(std::move(provider)));
    }
}

}  // namespace control

}  // namespace dml::testing
