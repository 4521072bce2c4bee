// Reads of one thing (the shared record's presence, say) that callers ask for
// all at once, done one at a time. A caller that asks while a read is running
// waits for the next read, which starts when that one ends and answers every
// caller that asked meanwhile: each answer comes from a read that began after
// its caller asked, never from one already under way, and a hundred askers
// a second hold one read (one blocking thread) instead of one each.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace orvex::signin {

template <typename Value>
class OneReadAtATime {
 public:
  using Answer = std::function<void(std::optional<Value>)>;
  // Starts one read and calls `done` with its value (nothing: the read was
  // lost), once, on any thread, now or later.
  using Start = std::function<void(Answer done)>;

  explicit OneReadAtATime(Start start) : start_(std::move(start)) {}

  void ask(Answer answer) {
    std::unique_lock lock(mutex_);
    waiting_.push_back(std::move(answer));
    if (reading_) return;
    reading_ = true;
    start_next(lock);
  }

 private:
  // With the lock held and callers waiting: they become the next read's.
  void start_next(std::unique_lock<std::mutex>& lock) {
    auto batch = std::make_shared<std::vector<Answer>>(std::move(waiting_));
    waiting_.clear();
    lock.unlock();  // a read may answer at once, on this thread
    start_([this, batch](std::optional<Value> value) {
      for (auto& answer : *batch) answer(value);
      std::unique_lock again(mutex_);
      if (waiting_.empty()) {
        reading_ = false;
        return;
      }
      start_next(again);
    });
  }

  Start start_;
  std::mutex mutex_;
  bool reading_ = false;
  std::vector<Answer> waiting_;
};

}  // namespace orvex::signin
