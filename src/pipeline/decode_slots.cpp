/*
 * Counts free slots under a mutex: acquire takes one or sleeps until release returns one, and the
 * caller's cancel flag ends the wait.
 */
#include "pipeline/decode_slots.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tessaweave {

// hardware_concurrency may return 0; without the minimum of one, acquire would wait forever.
DecodeSlots::DecodeSlots(std::size_t slots) : free_(std::max<std::size_t>(slots, 1)) {}

std::shared_ptr<DecodeSlots> DecodeSlots::for_this_machine() {
  static const auto shared = std::make_shared<DecodeSlots>(std::thread::hardware_concurrency());
  return shared;
}

bool DecodeSlots::acquire(const std::atomic<bool>* cancel) {
  std::unique_lock lock(mutex_);
  while (free_ == 0) {
    if (cancel && cancel->load()) return false;
    // Woken by a release; the time limit only lets a cancel be seen.
    freed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (cancel && cancel->load()) return false;
  --free_;
  return true;
}

void DecodeSlots::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

}  // namespace tessaweave
