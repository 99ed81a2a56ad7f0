/*
 * Keeps held lock names in one function-local static set behind a mutex. tryAcquire inserts a name
 * and fails on a duplicate, acquire retries it every 100 ms, and release erases it.
 */
#include "platform/sync/sync.h"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace cam::sync {

namespace {

struct LockRegistry {
    std::mutex mutex;
    std::set<std::string> held;
};

LockRegistry& registry() {
    static LockRegistry instance;
    return instance;
}

}  // namespace

bool NamedLock::tryAcquire(const std::string& name) {
    if (held() || name.empty()) return false;
    LockRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    // A name already in the set belongs to another lock: insert reports false and this lock stays
    // empty.
    if (!r.held.insert(name).second) return false;
    name_ = name;
    return true;
}

bool NamedLock::acquire(const std::string& name, const std::atomic<bool>* stop) {
    while (!tryAcquire(name)) {
        // The stop flag is checked only after a failed try, so a raised flag still lets a free
        // name be taken.
        if (stopRequested(stop)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

void NamedLock::release() {
    if (!held()) return;
    LockRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    r.held.erase(name_);
    name_.clear();
}

}  // namespace cam::sync
