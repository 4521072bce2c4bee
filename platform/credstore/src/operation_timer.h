// One thread that bounds every credential-store operation of the process: an
// operation registers its deadline and its cancellable, and the thread
// cancels the cancellable once the deadline passes, unless the operation has
// taken it back first. So a keyring daemon that never answers costs the
// process one thread, whatever the number of operations waiting on it.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace orvex::credstore {

class OperationTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // The process's timer; its thread starts with the first deadline and
  // lives as long as the process.
  static OperationTimer& shared();

  // Cancels `cancellable` at `deadline`; nothing when no thread could be
  // started for the timer.
  std::optional<std::uint64_t> add(Clock::time_point deadline, GCancellable* cancellable);
  // Takes a deadline back; one that has passed already is gone anyway.
  void remove(Clock::time_point deadline, std::uint64_t id);

 private:
  OperationTimer() = default;
  bool start_thread();
  void run();

  using Key = std::pair<Clock::time_point, std::uint64_t>;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, GCancellable*> pending_;  // each holds a reference
  std::uint64_t last_id_ = 0;
  bool running_ = false;
};

}  // namespace orvex::credstore
