/*
 * Runs one encoder thread per watched picture size. watch finds or creates a size's Channel under
 * the hub mutex, starts produce on it, and returns a Watch whose destructor calls release. produce
 * encodes a numbered picture each frame period, wraps it with make_part and publishes it as the
 * channel's latest part. Watch::next waits for a number above the one a stream has seen, so a slow
 * stream skips pictures instead of queueing them. The last release unmaps the channel, stops it
 * and joins its thread, while stop only flags and wakes.
 */
#include "hub.h"

#include <chrono>
#include <vector>

#include "picture.h"

namespace cam::sim {

// The hub map and every Watch share a Channel. produce gets a raw pointer, which stays valid
// because ~Watch calls release, and so joins the thread, before its own shared_ptr is destroyed.
struct FrameHub::Channel {
  int width = 0, height = 0;
  int subscribers = 0;  // guarded by the hub's mutex
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<const Part> latest;  // guarded by mu
  bool stop = false;                   // guarded by mu
  std::thread thread;
};

std::shared_ptr<const Part> make_part(const PartFormat& format, std::uint64_t number,
                                      std::string jpeg) {
  const char* eol = format.crlf ? "\r\n" : "\n";
  auto part = std::make_shared<Part>();
  part->number = number;
  std::string& b = part->bytes;
  b.reserve(jpeg.size() + 128);
  b += "--myboundary";
  b += eol;
  b += "Content-type: image/jpeg";
  b += eol;
  if (format.content_length) {
    b += "Content-length: " + std::to_string(jpeg.size());
    b += eol;
  }
  for (const std::string& line : format.extra_headers) {
    b += line;
    b += eol;
  }
  b += eol;
  // jpeg_offset points past the blank line, so a stream can send the JPEG alone without parsing
  // bytes again.
  part->jpeg_offset = b.size();
  part->jpeg_size = jpeg.size();
  b += jpeg;
  b += eol;
  return part;
}

FrameHub::FrameHub(Settings settings, StatusSource status)
    : settings_(std::move(settings)), status_(std::move(status)) {}

FrameHub::~FrameHub() { stop(); }

FrameHub::Watch::Watch(FrameHub& hub, std::shared_ptr<Channel> channel)
    : hub_(hub), channel_(std::move(channel)) {}

FrameHub::Watch::~Watch() { hub_.release(channel_); }

std::shared_ptr<const Part> FrameHub::Watch::next(std::uint64_t seen) {
  std::unique_lock lock(channel_->mu);
  channel_->cv.wait(lock, [&] {
    // The strict > makes a stream that passes 0 receive part 1, the first picture.
    return channel_->stop || (channel_->latest && channel_->latest->number > seen);
  });
  // Stop wins even when a newer part is waiting.
  if (channel_->stop) return nullptr;
  return channel_->latest;
}

std::unique_ptr<FrameHub::Watch> FrameHub::watch(int width, int height) {
  std::lock_guard lock(mu_);
  // operator[] inserts an empty pointer for a new size, which the test below then fills.
  auto& channel = channels_[{width, height}];
  if (!channel) {
    channel = std::make_shared<Channel>();
    channel->width = width;
    channel->height = height;
    // After stop, a new channel starts already stopped and gets no thread, so next returns null at
    // once.
    if (stopped_) {
      channel->stop = true;
    } else {
      Channel* c = channel.get();
      channel->thread = std::thread([this, c] { produce(*c); });
    }
  }
  ++channel->subscribers;
  watchers_.fetch_add(1, std::memory_order_relaxed);
  return std::make_unique<Watch>(*this, channel);
}

void FrameHub::release(const std::shared_ptr<Channel>& channel) {
  {
    std::lock_guard lock(mu_);
    watchers_.fetch_sub(1, std::memory_order_relaxed);
    // Only the last subscriber goes on to end the channel. The pointer comparison leaves alone any
    // other channel stored under the same size.
    if (--channel->subscribers > 0) return;
    auto it = channels_.find({channel->width, channel->height});
    if (it != channels_.end() && it->second == channel) channels_.erase(it);
  }
  {
    std::lock_guard lock(channel->mu);
    channel->stop = true;
  }
  channel->cv.notify_all();
  // The join happens outside mu_, so other watch and release calls are not blocked while the
  // encoder finishes its current picture.
  if (channel->thread.joinable()) channel->thread.join();
}

void FrameHub::stop() {
  std::vector<std::shared_ptr<Channel>> all;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    for (auto& [size, channel] : channels_) all.push_back(channel);
  }
  // Threads are joined by the last watcher's release; here they are only told to end.
  for (auto& channel : all) {
    {
      std::lock_guard lock(channel->mu);
      channel->stop = true;
    }
    channel->cv.notify_all();
  }
}

void FrameHub::produce(Channel& channel) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::microseconds(1000000 / settings_.fps);
  auto due = Clock::now();
  for (std::uint64_t number = 1;; ++number) {
    std::string jpeg = encode_picture(channel.width, channel.height, number, status_(),
                                      settings_.quality);
    auto part = make_part(settings_.format, number, std::move(jpeg));
    encoded_.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock lock(channel.mu);
    channel.latest = std::move(part);
    channel.cv.notify_all();
    due += period;
    // When more than one period behind, the schedule restarts from now instead of encoding
    // back-to-back to catch up.
    if (Clock::now() > due + period) due = Clock::now();  // fell behind: do not burst
    // wait_until returns the predicate's value, so true means stop was set.
    if (channel.cv.wait_until(lock, due, [&] { return channel.stop; })) return;
  }
}

}  // namespace cam::sim
