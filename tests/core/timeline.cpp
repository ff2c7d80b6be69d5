/*
 * Merges lines from several sources into one list under a single mutex. Followed journals and the
 * capture sink are polled: each keeps a count of entries already taken, and syncLocked appends
 * what lies beyond it. Direct additions sync first and then append, which is how the object
 * wrapper, the factory and the client doubles report. The journal functions run with the mutex
 * held, so they must not call back into the timeline.
 */
#include "timeline.h"

#include <utility>

namespace zarn::testing::core {

using dml::testing::RecordKind;
using zarn::iface::ao::IActiveObject;
using zarn::iface::ao::IObjectFactory;
using zarn::iface::ao::WorkItem;

void Timeline::follow(std::string prefix, std::function<std::vector<std::string>()> journal) {
    std::lock_guard lock(mMutex);
    // Lines already in the journal count as seen, so only later ones are taken in. This must be
    // read before the function is moved from below.
    size_t seen = journal().size();
    mSources.push_back({std::move(prefix), std::move(journal), seen});
}

void Timeline::followCapture(dml::testing::CaptureSink& capture, int traceLevels) {
    std::lock_guard lock(mMutex);
    mCapture = &capture;
    mTraceLevels = traceLevels;
    mCaptureSeen = capture.records().size();
}

void Timeline::add(const std::string& line) {
    std::lock_guard lock(mMutex);
    // Pending journal lines happened before this one, so they have to go in first.
    syncLocked();
    mLines.push_back(line);
}

void Timeline::sync() {
    std::lock_guard lock(mMutex);
    syncLocked();
}

void Timeline::stopFollowing() {
    std::lock_guard lock(mMutex);
    syncLocked();
    mSources.clear();
}

std::vector<std::string> Timeline::lines() {
    std::lock_guard lock(mMutex);
    syncLocked();
    return mLines;
}

std::vector<std::string> Timeline::linesWith(const std::vector<std::string>& prefixes) {
    std::vector<std::string> result;
    // lines() takes the mutex itself, so this method must not hold it.
    for (const auto& line : lines()) {
        for (const auto& prefix : prefixes) {
            if (line.rfind(prefix, 0) == 0) {
                result.push_back(line);
                // A line matching two prefixes is still returned once.
                break;
            }
        }
    }
    return result;
}

void Timeline::clear() {
    std::lock_guard lock(mMutex);
    // Marks the pending lines as seen before they are dropped; otherwise they would turn up after
    // the clear.
    syncLocked();
    mLines.clear();
}

// The caller must hold mMutex. One pass takes the capture's records first, then the journals in
// the order they were followed, so lines that arrive between two syncs are grouped by source.
void Timeline::syncLocked() {
    if (mCapture) {
        auto records = mCapture->records();
        // A cleared sink starts again from its beginning.
        if (records.size() < mCaptureSeen) {
            mCaptureSeen = 0;
        }
        for (size_t i = mCaptureSeen; i < records.size(); ++i) {
            const auto& record = records[i];
            switch (record.kind) {
                case RecordKind::Fatal:
                    mLines.push_back("fatal " + record.message);
                    break;
                case RecordKind::Event:
                    mLines.push_back("event " + std::to_string(record.event) + " " + record.message);
                    break;
                case RecordKind::Syslog:
                    mLines.push_back("syslog " + record.message);
                    break;
                case RecordKind::Trace:
                    // With mTraceLevels 1, a level 1 trace is kept and a level 2 one is dropped,
                    // yet both count as seen.
                    if (record.level <= mTraceLevels) {
                        mLines.push_back("trace" + std::to_string(record.level) + " " + record.message);
                    }
                    break;
            }
        }
        mCaptureSeen = records.size();
    }
    for (auto& source : mSources) {
        auto journal = source.journal();
        // A journal shorter than its count is taken as restarted: with 5 seen and 2 lines now,
        // both are read as new.
        if (journal.size() < source.seen) {
            source.seen = 0;
        }
        for (size_t i = source.seen; i < journal.size(); ++i) {
            mLines.push_back(source.prefix + " " + journal[i]);
        }
        source.seen = journal.size();
    }
}

namespace {

class JournalledObject : public IActiveObject {
  public:
    JournalledObject(std::shared_ptr<IActiveObject> inner, Timeline& timeline)
        : mInner(std::move(inner)), mTimeline(timeline) {}
    // The body runs before mInner is released, so the name is still available and the line
    // precedes the inner object's own teardown. The timeline must outlive the object.
    ~JournalledObject() override { mTimeline.add("release " + mInner->getName()); }

    bool post(WorkItem item) override { return mInner->post(std::move(item)); }
    bool isOwnThread() const override { return mInner->isOwnThread(); }
    const std::string& getName() const override { return mInner->getName(); }

  private:
    std::shared_ptr<IActiveObject> mInner;
    Timeline& mTimeline;
};

}  // namespace

JournallingObjectFactory::JournallingObjectFactory(std::shared_ptr<IObjectFactory> inner, Timeline& timeline)
    : mInner(std::move(inner)), mTimeline(timeline) {}

std::shared_ptr<IActiveObject> JournallingObjectFactory::createObject(const std::string& name) {
    // Added before the inner factory runs, so anything logged during creation follows this line.
    mTimeline.add("create " + name);
    return std::make_shared<JournalledObject>(mInner->createObject(name), mTimeline);
}

namespace {

// Adds each call of a client to the timeline under the client's name.
zarn::dvcprx::epc_tavik::testing::CallJournal::Observer onTimeline(Timeline& timeline, std::string name) {
    // The timeline is held by reference and must outlive the observer; the name is owned by the
    // closure.
    return [&timeline, name = std::move(name)](const zarn::dvcprx::epc_tavik::testing::RecordedCall& call) {
        timeline.add(name + " " + call.line());
    };
}

}  // namespace

FakeControllerState::FakeControllerState(Timeline& timeline, std::string name)
    : RecordingControllerState(onTimeline(timeline, std::move(name))) {}

FakePrinterState::FakePrinterState(Timeline& timeline, std::string name)
    : RecordingPrinterState(onTimeline(timeline, std::move(name))) {}

}  // namespace zarn::testing::core
