#pragma once
// What every folder-change notifier does the same way, whatever the system: handing an
// event to the handler's reactions, reporting what ended its thread, and waiting for that
// thread within a time limit.
// Only for the implementations in linux/ and windows/.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "platform/folder_watcher.h"

namespace tessaweave::platform {

// on_any_event, then the reaction for the event's kind.
inline void dispatch_folder_event(FolderEventHandler& handler, const FolderEvent& event) {
  handler.on_any_event(event);
  switch (event.kind) {
    case FolderEventKind::created:
      handler.on_created(event);
      break;
    case FolderEventKind::modified:
      handler.on_modified(event);
      break;
    case FolderEventKind::deleted:
      handler.on_deleted(event);
      break;
    case FolderEventKind::moved:
      handler.on_moved(event);
      break;
  }
}

// The body of a notifier's thread: runs `run` and tells the handler's on_error what ended
// it early. Nothing escapes: the handler's own failures end the delivery.
template <typename Run>
void run_reporting_failure(FolderEventHandler& handler, const std::string& root, Run&& run) {
  std::string failure;
  try {
    run();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (failure.empty()) return;
  try {
    handler.on_error("Folder notifier for " + root + " stopped: " + failure);
  } catch (...) {
  }
}

// Waits at most `limit` for `finished` (set under `mutex`, announced on `cv`) and joins
// the thread; when the limit runs out the thread is detached: it keeps its own reference
// to the state and ends after the event it is handing over. Never waits when called on
// the thread itself. True when the thread has ended (or never ran).
inline bool join_within(std::thread& thread, std::mutex& mutex, std::condition_variable& cv, const bool& finished,
                        std::chrono::milliseconds limit) {
  if (!thread.joinable()) return true;
  if (thread.get_id() == std::this_thread::get_id()) return false;
  std::unique_lock lock(mutex);
  const bool ended = cv.wait_for(lock, limit, [&] { return finished; });
  lock.unlock();
  if (ended) {
    thread.join();
  } else {
    thread.detach();
  }
  return ended;
}

}  // namespace tessaweave::platform
