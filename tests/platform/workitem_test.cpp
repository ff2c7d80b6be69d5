#include "zarn/iface/ao/WorkItem.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace {

using zarn::iface::ao::WorkItem;

// Counts how many copies of a capture are alive, so that a test sees each
// callable destroyed exactly once, whether it was kept inline or on the heap.
struct Tracked {
    explicit Tracked(int& live) : mLive(&live) { ++*mLive; }
    Tracked(const Tracked& other) : mLive(other.mLive) { ++*mLive; }
    Tracked(Tracked&& other) noexcept : mLive(other.mLive) { ++*mLive; }
    ~Tracked() { --*mLive; }
    int* mLive;
};

void freeFunction(int* counter) {
    ++*counter;
}

int gCalls = 0;
void countCall() {
    ++gCalls;
}

TEST(WorkItemTest, EmptyItemsAreFalseAndRunNothing) {
    std::function<void()> emptyFunction;
    void (*nullPointer)() = nullptr;
    WorkItem items[] = {WorkItem(), WorkItem(nullptr), WorkItem(emptyFunction), WorkItem(nullPointer)};
    for (WorkItem& item : items) {
        EXPECT_FALSE(item);
        item();
    }
}

TEST(WorkItemTest, SmallAndLargeCallablesRunMoveAndAreDestroyedOnce) {
    int live = 0;
    int calls = 0;
    {
        std::array<char, WorkItem::kInlineSize * 2> padding{};
        WorkItem small([t = Tracked(live), &calls] { ++calls; });
        WorkItem large([t = Tracked(live), &calls, padding] { calls += 1 + padding[0]; });
        EXPECT_EQ(live, 2);
        WorkItem movedSmall = std::move(small);
        WorkItem movedLarge;
        movedLarge = std::move(large);
        EXPECT_FALSE(small);
        EXPECT_FALSE(large);
        EXPECT_EQ(live, 2);
        movedSmall();
        movedLarge();
        EXPECT_EQ(calls, 2);
        movedSmall = nullptr;
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 0);
}

TEST(WorkItemTest, AcceptsWhatAStdFunctionAccepted) {
    int counter = 0;
    gCalls = 0;
    std::function<void()> function = [&counter] { ++counter; };
    WorkItem fromLvalue(function);  // the function is copied and stays usable
    WorkItem fromBind(std::bind(freeFunction, &counter));
    WorkItem fromPointer(&countCall);
    WorkItem mutableState([n = 0, &counter]() mutable { counter += ++n; });
    fromLvalue();
    function();
    fromBind();
    fromPointer();
    mutableState();
    mutableState();
    EXPECT_EQ(counter, 1 + 1 + 1 + 1 + 2);
    EXPECT_EQ(gCalls, 1);
}

// A work item captured by a lambda that is not mutable is const there, and is
// still called, as a std::function would be.
TEST(WorkItemTest, ConstItemRunsItsCallable) {
    int counter = 0;
    WorkItem inner([n = 0, &counter]() mutable { counter += ++n; });
    WorkItem outer([inner = std::move(inner)] { inner(); });
    outer();
    outer();
    EXPECT_EQ(counter, 1 + 2);
}

TEST(WorkItemTest, MoveOnlyCapturesAreAccepted) {
    auto owned = std::make_unique<std::string>("kept");
    std::string seen;
    WorkItem item([owned = std::move(owned), &seen] { seen = *owned; });
    WorkItem moved(std::move(item));
    moved();
    EXPECT_EQ(seen, "kept");
}

TEST(WorkItemTest, MoveAssignmentDestroysThePreviousCallable) {
    int live = 0;
    WorkItem target([t = Tracked(live)] {});
    WorkItem source([t = Tracked(live)] {});
    EXPECT_EQ(live, 2);
    target = std::move(source);
    EXPECT_EQ(live, 1);
    target.reset();
    EXPECT_EQ(live, 0);
}

}  // namespace
