#pragma once
// A counting semaphore for the memory-hungry stage of the edit jobs (decoding the result,
// encoding and writing it): results that arrive together are written a few at a time
// instead of all decoding at once. The network wait is not limited.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tessaweave {

class DecodeSlots {
 public:
  explicit DecodeSlots(std::size_t slots);
  // One slot per core of the machine, shared by every job of the process.
  static std::shared_ptr<DecodeSlots> for_this_machine();

  // Waits for a free slot; false when `cancel` was set first.
  bool acquire(const std::atomic<bool>* cancel = nullptr);
  void release();

  // Holds one slot for its lifetime; false when none was taken.
  class Slot {
   public:
    Slot(DecodeSlots& slots, const std::atomic<bool>* cancel) : slots_(slots), held_(slots.acquire(cancel)) {}
    ~Slot() {
      if (held_) slots_.release();
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    explicit operator bool() const { return held_; }

   private:
    DecodeSlots& slots_;
    bool held_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
};

}  // namespace tessaweave
