#pragma once
// Process-wide named locks: one holder per name at a time across every library loaded into the
// process (the host and each control library share this one registry, so two controls of
// different libraries serialise on the same name).
#include <atomic>
#include <string>

namespace cam::sync {

// Whether a stop flag (may be null: never) is raised: what every wait that can be ended looks at.
inline bool stopRequested(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

class NamedLock {
public:
    NamedLock() = default;
    ~NamedLock() { release(); }
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // False when the name is empty, already held by anyone, or this lock holds a name already.
    bool tryAcquire(const std::string& name);
    // Waits for the name, looking every 100 ms; false when the stop flag is raised first.
    bool acquire(const std::string& name, const std::atomic<bool>* stop);
    void release();
    bool held() const { return !name_.empty(); }

private:
    std::string name_;
};

}  // namespace cam::sync
