#include "Echo.h"

#include "zarn/proglibs/trace.h"

namespace sim::scenario {

// The module's own rule for text in its records, so that a byte shows the
// same on the timeline, in an error text and in a diagnostic record.
std::string echoed(std::string_view text, std::size_t limit) {
    return zarn::proglibs::trace::escaped(text, limit);
}

}  // namespace sim::scenario
