/*
 * Stops echo replies in a private namespace; the setting is written only once that namespace is
 * active.
 */
#include "icmpapi/testing/SilentLoopback.h"

namespace icmpapi::testing {

SilentLoopback::SilentLoopback()
    : mActive(mNamespace.active() && mNamespace.set("ipv4/icmp_echo_ignore_all", "1")) {}

}  // namespace icmpapi::testing
