#include "operation_timer.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace orvex::credstore {

OperationTimer& OperationTimer::shared() {
  // Never destroyed: its thread may still wait when the process ends.
  static auto* timer = new OperationTimer;
  return *timer;
}

std::optional<std::uint64_t> OperationTimer::add(Clock::time_point deadline, GCancellable* cancellable) {
  std::lock_guard lock(mutex_);
  if (!running_ && !start_thread()) return std::nullopt;
  const std::uint64_t id = ++last_id_;
  const bool earliest = pending_.empty() || deadline < pending_.begin()->first.first;
  pending_.emplace(Key{deadline, id}, G_CANCELLABLE(g_object_ref(cancellable)));
  if (earliest) changed_.notify_one();
  return id;
}

void OperationTimer::remove(Clock::time_point deadline, std::uint64_t id) {
  GCancellable* taken = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(Key{deadline, id});
    if (found == pending_.end()) return;
    taken = found->second;
    pending_.erase(found);
  }
  // The thread wakes at the deadline it waits for and looks again; nothing
  // needs to wake it earlier.
  g_object_unref(taken);
}

bool OperationTimer::start_thread() {
  try {
    std::thread([this] { run(); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  running_ = true;
  return true;
}

void OperationTimer::run() {
  pthread_setname_np(pthread_self(), "credstore-timer");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pending_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto next = pending_.begin();
    // A copy: the entry may be taken back while the thread waits.
    const Clock::time_point deadline = next->first.first;
    if (Clock::now() < deadline) {
      changed_.wait_until(lock, deadline);
      continue;
    }
    GCancellable* expired = next->second;
    pending_.erase(next);
    // Cancelling runs the calls' own cancel handlers; not under the lock, so
    // that they may start or end operations.
    lock.unlock();
    g_cancellable_cancel(expired);
    g_object_unref(expired);
    lock.lock();
  }
}

}  // namespace orvex::credstore
