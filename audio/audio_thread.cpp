/*
 * Starts one pthread with an optional stack size, runs the stored body on it and joins it once.
 * The new thread first tries to lower its own nice value by raise_ and goes on at normal priority
 * if that is refused. The thread's CPU time is read from its own CPU clock.
 */
#include "audio/audio_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/trace/trace.h"

namespace cam::audio {

bool AudioThread::Start(size_t stack_size, int raise, std::function<void()> body) {
    // A second Start before Join is refused, and the running thread stays untouched.
    if (started_) return false;
    body_ = std::move(body);
    raise_ = raise;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Sizes below the system minimum (0 among them) keep the default stack.
    if (stack_size >= size_t(PTHREAD_STACK_MIN)) pthread_attr_setstacksize(&attributes, stack_size);
    started_ = pthread_create(&thread_, &attributes, &AudioThread::Entry, this) == 0;
    pthread_attr_destroy(&attributes);
    return started_;
}

void AudioThread::Join() {
    if (!started_) return;
    pthread_join(thread_, nullptr);
    // Clearing the flag makes a later Join, or the destructor's, do nothing.
    started_ = false;
}

double AudioThread::CpuSeconds() const {
    clockid_t clock;
    timespec used{};
    // Any failure here reads as 0 seconds.
    if (!started_ || pthread_getcpuclockid(thread_, &clock) != 0 || clock_gettime(clock, &used) != 0) return 0;
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

void* AudioThread::Entry(void* self) {
    auto* thread = static_cast<AudioThread*>(self);
    // A thread's own nice value: lower is higher priority.
    if (thread->raise_ > 0) {
        const pid_t self_id = gettid();
        // getpriority can return -1 as a real nice value, so only errno shows an error. With nice
        // 0 and raise 2, the thread asks for -2.
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, self_id);
        if (errno != 0 || setpriority(PRIO_PROCESS, self_id, nice - thread->raise_) != 0)
            trace::tracef("audio thread runs at its normal priority (not allowed to raise it)\n");
    }
    thread->body_();
    return nullptr;
}

}  // namespace cam::audio
