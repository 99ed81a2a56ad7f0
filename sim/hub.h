// The picture hub: one encoder thread per picture size being watched, at the server's frame rate;
// each picture is encoded once, wrapped as a server-push part, and shared by every stream of that
// size. An encoder starts with its first watcher and ends with its last.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "sim.h"

namespace cam::sim {

// One part of the server push: marker line, header lines, blank line, JPEG, line end.
struct Part {
  std::uint64_t number = 0;  // picture number, from 1 per encoder
  std::string bytes;
  std::size_t jpeg_offset = 0;
  std::size_t jpeg_size = 0;
};

std::shared_ptr<const Part> make_part(const PartFormat& format, std::uint64_t number,
                                      std::string jpeg);

class FrameHub {
 public:
  struct Settings {
    int fps = 15;
    int quality = 75;
    PartFormat format;
  };
  using StatusSource = std::function<FrameStatus()>;

  FrameHub(Settings settings, StatusSource status);
  ~FrameHub();
  FrameHub(const FrameHub&) = delete;
  FrameHub& operator=(const FrameHub&) = delete;

  struct Channel;
  // A stream's hold on the encoder of its size; released when destroyed.
  class Watch {
   public:
    Watch(FrameHub& hub, std::shared_ptr<Channel> channel);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // Waits for a part newer than `seen`; null once the hub stops.
    std::shared_ptr<const Part> next(std::uint64_t seen);

   private:
    FrameHub& hub_;
    std::shared_ptr<Channel> channel_;
  };

  std::unique_ptr<Watch> watch(int width, int height);
  // Ends every encoder and wakes every waiting stream.
  void stop();

  const Settings& settings() const { return settings_; }
  std::size_t watchers() const { return watchers_.load(std::memory_order_relaxed); }
  std::uint64_t encoded() const { return encoded_.load(std::memory_order_relaxed); }

 private:
  void release(const std::shared_ptr<Channel>& channel);
  void produce(Channel& channel);

  const Settings settings_;
  const StatusSource status_;
  std::mutex mu_;
  bool stopped_ = false;  // guarded by mu_
  std::map<std::pair<int, int>, std::shared_ptr<Channel>> channels_;
  std::atomic<std::size_t> watchers_{0};
  std::atomic<std::uint64_t> encoded_{0};
};

}  // namespace cam::sim
