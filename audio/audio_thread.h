#pragma once
// A joinable thread with a chosen stack size that asks to run above normal priority. Normal
// threads cannot be raised without the right to do so; the request is then ignored and the
// thread runs at normal priority.
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace cam::audio {

class AudioThread {
public:
    AudioThread() = default;
    ~AudioThread() { Join(); }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    // stack_size 0 keeps the system's default; raise is how many steps above normal (0..2).
    // False when the thread could not be started.
    bool Start(size_t stack_size, int raise, std::function<void()> body);
    void Join();
    bool running() const { return started_; }
    // CPU time the thread has used so far (0 when it is not running).
    double CpuSeconds() const;

private:
    static void* Entry(void* self);

    pthread_t thread_{};
    bool started_ = false;
    int raise_ = 0;
    std::function<void()> body_;
};

}  // namespace cam::audio
