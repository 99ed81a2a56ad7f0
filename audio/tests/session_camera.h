/*
 * Stands in for a camera and for the audio control in session tests, and supplies tone tools for
 * checking what the session sends and receives. LoopbackCamera listens on a kernel-chosen loopback
 * port and serves each connection on its own thread. It routes by the request line: a sensor-check
 * reply, a page that sets a session cookie, or an audio stream. An open audio stream alternates
 * between sending the bytes queued by Send and recording what the client uploads. RecordingLink
 * logs call names and stops the attached session before recording a disable. The free functions
 * build, encode, decode, split and analyse 16-bit sine tones.
 */
#pragma once
// Test helpers for the audio session: a small loopback camera (probe page, sensor check and an
// audio page whose bytes the test sends, with a record of everything the client uploads), a
// control link that records the session's calls and behaves as the control does, tones and a
// tone detector.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_session.h"
#include "audio/g726.h"

namespace cam::audio::test {

using namespace std::chrono_literals;

// Waits (at most 20 s) until check() holds.
template <class Check>
bool WaitFor(Check check, std::chrono::milliseconds limit = 20s) {
    // The deadline uses the steady clock, so wall-clock changes do not move it. check() runs
    // before the deadline test, so a condition that turns true on the last pass still returns
    // true.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class LoopbackCamera {
public:
    LoopbackCamera() {
        // The zeroed address leaves sin_port at 0, so the kernel picks a free port and getsockname
        // reports it. If any of the socket, bind, listen or getsockname calls fails, port_ stays 0
        // and no acceptor thread starts.
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    // Stop joins every thread that uses this object before the placeholder socket is closed.
    ~LoopbackCamera() {
        Stop();
        if (placeholder_fd_ >= 0) ::close(placeholder_fd_);
    }

    int port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }

    // Closes the listener and every connection; connects are refused from now on (the port stays
    // bound, so that no other test's server takes it meanwhile).
    void Stop() {
        // stop_ is set first because the acceptor and each Serve loop poll with timeouts of a few
        // milliseconds and check it on every pass. The acceptor is joined before threads_ is
        // swapped, so no connection thread can be added after the swap.
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            // The threads are taken out under the lock but joined outside it, because Serve takes
            // mutex_ itself and would block forever if joined while the lock was held.
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        // A second Stop, such as the destructor's after a test's own call, returns here, so only
        // one placeholder is created.
        if (listen_fd_ < 0) return;
        ::close(listen_fd_);
        listen_fd_ = -1;
        // The placeholder is bound to the old port but never listens, so connects are refused.
        // SO_REUSEADDR lets the bind succeed while the closed listener's connections may still
        // hold the port in TIME_WAIT.
        placeholder_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(placeholder_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port_));
        ::bind(placeholder_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

    // Serve reads this when an audio request arrives; any value other than 200 gets an empty reply
    // with that status.
    void set_audio_status(int status) { audio_status_ = status; }
    // The audio page takes the request and never answers.
    void set_audio_silent(bool silent) { audio_silent_ = silent; }
    void set_sensor_reply(int status, std::string body) {
        std::lock_guard lock(mutex_);
        sensor_status_ = status;
        sensor_body_ = std::move(body);
    }
    // Bytes for the open audio connection (or the next one), sent in order.
    void Send(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        outgoing_ += bytes;
    }
    // Ends the audio connection that is open now.
    void Cut() { cut_ = true; }

    std::string uploaded() const {
        std::lock_guard lock(mutex_);
        return uploaded_;
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // rfind with position 0 is a prefix test. The first recorded request head that starts with
    // `start` is returned, or an empty string if none does.
    std::string request_starting(const std::string& start) const {
        for (const auto& r : requests())
            if (r.rfind(start, 0) == 0) return r;
        return {};
    }
    // Counts every audio request that reached the audio branch, including those answered with an
    // error status or held silent.
    int audio_connections() const { return audio_connections_.load(); }
    bool audio_open() const { return audio_open_.load(); }

private:
    // The 10 ms poll timeout makes the loop see stop_ quickly. Each accepted connection gets its
    // own thread, which closes the descriptor once Serve returns.
    void AcceptLoop() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            threads_.emplace_back([this, fd] {
                Serve(fd);
                ::close(fd);
            });
        }
    }

    // send may write only part of the bytes, so the loop continues from where it stopped.
    // MSG_NOSIGNAL makes writing to a closed peer return an error instead of raising SIGPIPE.
    bool SendAll(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(size_t(n));
        }
        return true;
    }

    // The head is read one byte at a time so that no upload bytes after the blank line end up in
    // it. The head is capped at 65,536 bytes. A closed or failed recv ends the connection before
    // the request is recorded.
    void Serve(int fd) {
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            if (::recv(fd, &c, 1, 0) != 1) return;
            head.push_back(c);
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(head);
        }
        // Only the first request line decides the reply. The fallback page's Content-Length of 13
        // matches the length of "<html></html>".
        const std::string line = head.substr(0, head.find("\r\n"));
        if (line.find("/Get?Func=SensorCheck") != std::string::npos) {
            // The reply is sent with the lock held, so status and body come from the same
            // set_sensor_reply call.
            std::lock_guard lock(mutex_);
            SendAll(fd, "HTTP/1.0 " + std::to_string(sensor_status_) + " X\r\nContent-Type: text/plain\r\n\r\n" +
                            sensor_body_ + "\r\n\r\n");
            return;
        }
        if (line.find("/nphAudio") == std::string::npos) {
            SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 13\r\nSet-Cookie: SESSIONID=cam7; path=/\r\n"
                        "Connection: close\r\n\r\n<html></html>");
            return;
        }
        ++audio_connections_;
        while (audio_silent_ && !stop_) std::this_thread::sleep_for(2ms);
        const int status = audio_status_.load();
        if (status != 200) {
            SendAll(fd, "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (!SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n"))
            return;
        // cut_ is cleared when each audio stream starts, so a Cut made earlier cannot end this
        // one. audio_open_ lets a test wait until the stream is live.
        cut_ = false;
        audio_open_ = true;
        char buffer[4096];
        // Each pass swaps out whatever Send has queued, so Send can keep appending while the bytes
        // go out. It then waits up to 2 ms for upload bytes. A failed send, a peer close or a recv
        // error ends the stream.
        while (!stop_ && !cut_) {
            std::string out;
            {
                std::lock_guard lock(mutex_);
                out.swap(outgoing_);
            }
            if (!out.empty() && !SendAll(fd, out)) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            std::lock_guard lock(mutex_);
            uploaded_.append(buffer, size_t(n));
        }
        // Shutting down both directions makes the client see the end of the stream before the
        // connection thread closes the descriptor.
        audio_open_ = false;
        ::shutdown(fd, SHUT_RDWR);
    }

    int listen_fd_ = -1;
    int placeholder_fd_ = -1;
    int port_ = 0;
    // These flags are atomic because the test thread writes them while the server threads read
    // them.
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::atomic<bool> audio_open_{false};
    std::atomic<int> audio_status_{200};
    std::atomic<bool> audio_silent_{false};
    std::atomic<int> audio_connections_{0};
    // Guards sensor_status_ through threads_; acceptor_ is touched only by the constructor and
    // Stop.
    mutable std::mutex mutex_;
    int sensor_status_ = 200;
    std::string sensor_body_ = "Sensor=1";
    std::string outgoing_;
    std::string uploaded_;
    std::vector<std::string> requests_;
    std::thread acceptor_;
    std::vector<std::thread> threads_;
};

// Records the session's calls and acts as the control does: disabling a running activity turns
// it off first and releases its button.
class RecordingLink : public AudioControlLink {
public:
    // Stores a pointer it does not own. The session must outlive the link, or the pointer must be
    // cleared with Reset before the session goes away.
    void Attach(AudioSessionApi* session) { session_ = session; }

    // A repeated value records nothing. Disabling while the session is listening stops listening
    // first, so the calls read "ReleaseListen", "DisableListen".
    void EnableListen(bool enable) override {
        if (enable == listen_enabled_) return;
        if (!enable && session_ && session_->GetState() == AudioSessionApi::kListening) {
            session_->Listen(false);
            ReleaseListen();
        }
        listen_enabled_ = enable;
        Note(enable ? "EnableListen" : "DisableListen");
    }
    void EnableTalk(bool enable) override {
        if (enable == talk_enabled_) return;
        if (!enable && session_ && session_->GetState() == AudioSessionApi::kTalking) {
            session_->Talk(false);
            ReleaseTalk();
        }
        talk_enabled_ = enable;
        Note(enable ? "EnableTalk" : "DisableTalk");
    }
    void ReleaseListen() override { Note("ReleaseListen"); }
    void ReleaseTalk() override { Note("ReleaseTalk"); }
    void PressListen() override { Note("PressListen"); }
    void FirstAnswer(int status, bool no_alarm_settings) override {
        Note("FirstAnswer " + std::to_string(status) + (no_alarm_settings ? " no-alarm" : ""));
    }
    void MarkRedirect() override { Note("MarkRedirect"); }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool saw(const std::string& call) const {
        for (const auto& c : calls())
            if (c == call) return true;
        return false;
    }
    // The namespace is named because this member hides the free WaitFor. It waits up to that
    // function's 20 s default.
    bool WaitFor(const std::string& call) const { return test::WaitFor([&] { return saw(call); }); }
    bool talk_enabled() const { return talk_enabled_; }
    void Clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // As a new control would be: both buttons enabled, nothing recorded.
    void Reset() {
        // With no session attached, later disables only record the call.
        Clear();
        session_ = nullptr;
        listen_enabled_ = true;
        talk_enabled_ = true;
    }

private:
    void Note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    AudioSessionApi* session_ = nullptr;
    // Atomic so that talk_enabled can read the flags without taking the lock.
    std::atomic<bool> listen_enabled_{true};
    std::atomic<bool> talk_enabled_{true};
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// 16-bit little-endian samples of a sine.
inline std::vector<uint8_t> Tone(double hz, double seconds, int rate, int amplitude) {
    // The sample count is truncated: 1.0 s at 8,000 Hz gives 8,000 samples, or 16,000 bytes. The
    // low byte is stored first.
    const size_t samples = size_t(seconds * rate);
    std::vector<uint8_t> pcm(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        const auto s = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)));
        pcm[2 * i] = uint8_t(s & 0xFF);
        pcm[2 * i + 1] = uint8_t((s >> 8) & 0xFF);
    }
    return pcm;
}

inline std::vector<uint8_t> EncodeG726(const std::vector<uint8_t>& pcm8k) {
    G726Encoder encoder;
    // Sized at one code byte per four PCM bytes, plus one, then cut to the count Encode returns.
    // In the talk-step test, 3,200 bytes give 800 codes.
    std::vector<uint8_t> codes(pcm8k.size() / 4 + 1);
    const int n = encoder.Encode(pcm8k, codes);
    codes.resize(size_t(n));
    return codes;
}

inline std::vector<uint8_t> DecodeG726(std::span<const uint8_t> codes) {
    G726Decoder decoder;
    // Each code byte yields 16 output bytes, eight 16-bit samples. The mic test reads the result
    // at 32,000 Hz, four times the 8,000 Hz rate of the encoded tone.
    std::vector<uint8_t> pcm(codes.size() * 16);
    decoder.Decode(codes, pcm);
    return pcm;
}

// Multipart parts of `part_size` code bytes each.
inline std::string Parts(const std::vector<uint8_t>& codes, size_t part_size, const std::string& extra = {}) {
    std::string out;
    // Each part's Content-Length is its own slice, so the last part may be short: five codes in
    // parts of 2 give lengths 2, 2 and 1. `extra` goes in before Content-Length and must end with
    // its own CRLF.
    for (size_t at = 0; at < codes.size(); at += part_size) {
        const size_t n = std::min(part_size, codes.size() - at);
        out += "--myboundary\r\nContent-Type: audio/basic\r\n" + extra + "Content-Length: " + std::to_string(n) +
               "\r\n\r\n";
        out.append(reinterpret_cast<const char*>(codes.data() + at), n);
        out += "\r\n";
    }
    return out;
}

// Power of one frequency in 16-bit little-endian samples (Goertzel).
inline double PowerAt(std::span<const uint8_t> pcm, double hz, int rate) {
    // This is a Goertzel recurrence with k = 2cos(2πf/rate). After the run, s1² + s2² − k·s1·s2 is
    // the squared magnitude at hz. A trailing odd byte is ignored.
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const double x = int16_t(uint16_t(pcm[i] | (pcm[i + 1] << 8)));
        const double s = x + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The samples that are not silence (runs of exact zeros left out).
inline std::vector<uint8_t> Sounding(const std::vector<uint8_t>& pcm) {
    std::vector<uint8_t> out;
    // Every zero sample is dropped wherever it falls, not only within long runs.
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        if (pcm[i] != 0 || pcm[i + 1] != 0) out.insert(out.end(), {pcm[i], pcm[i + 1]});
    return out;
}

// The tone clearly dominates: ten times the power of its neighbours an octave away.
inline bool IsTone(std::span<const uint8_t> pcm, double hz, int rate) {
    const double at = PowerAt(pcm, hz, rate);
    // For 500 Hz the comparison is with the power at 1,000 Hz and at 250 Hz.
    return at > 10 * PowerAt(pcm, hz * 2, rate) && at > 10 * PowerAt(pcm, hz / 2, rate);
}

}  // namespace cam::audio::test
