#include "zarn/iface/ao/testing/ScheduleChooser.h"

namespace zarn::iface::ao::testing {

std::uint64_t SeededChooser::next() {
    std::uint64_t z = (mState += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::size_t SeededChooser::pickQueue(const std::vector<std::string_view>& queues, std::size_t /*first*/) {
    return static_cast<std::size_t>(next() % queues.size());
}

bool SeededChooser::clockFirst(const std::vector<std::string_view>& queues) {
    // One draw among the queues and the clock, as if the clock were one more
    // queue.
    return next() % (queues.size() + 1) >= queues.size();
}

std::chrono::milliseconds SeededChooser::lag(std::chrono::milliseconds max) {
    if (max.count() <= 0) return std::chrono::milliseconds{0};
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(next() % static_cast<std::uint64_t>(max.count() + 1)));
}

}  // namespace zarn::iface::ao::testing
