/*
 * Formats Guids as braced upper-case text and keeps this image's live-object and server-lock
 * counts in two atomics behind ModuleCounts.
 */
#include "platform/com/base.h"

#include <cstdio>

namespace cam::com {
namespace {

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

}  // namespace

std::string Guid::format() const {
    // Room for the 38 characters of the braced form plus the terminating null.
    char buf[39];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(data1),
                  unsigned(data2), unsigned(data3), data4[0], data4[1], data4[2], data4[3], data4[4], data4[5],
                  data4[6], data4[7]);
    return buf;
}

long ModuleCounts::objects() { return g_objects.load(std::memory_order_acquire); }
long ModuleCounts::locks() { return g_locks.load(std::memory_order_acquire); }
void ModuleCounts::add_object() { g_objects.fetch_add(1, std::memory_order_relaxed); }
// Decrements use acquire-release so an acquire load of the count sees work done before each
// removal.
void ModuleCounts::remove_object() { g_objects.fetch_sub(1, std::memory_order_acq_rel); }
void ModuleCounts::lock(bool on) {
    if (on) {
        g_locks.fetch_add(1, std::memory_order_relaxed);
    } else {
        g_locks.fetch_sub(1, std::memory_order_acq_rel);
    }
}

}  // namespace cam::com
