#include "runtime/blocking_pool.h"

#include <thread>
#include <utility>

namespace orvex::runtime {

namespace {

// A job's failure is its own: the pool thread takes the next job.
void run_guarded(const std::function<void()>& body) {
  if (!body) return;
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

BlockingPool::BlockingPool(Settings settings) : settings_(std::move(settings)) {}

BlockingPool::~BlockingPool() {
  std::unique_lock guard(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(guard, [this] { return threads_ == 0; });
}

void BlockingPool::detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

// An idle thread is claimed by the job that wakes it (idle_ drops at once),
// so a second job submitted before the woken thread runs finds it taken and
// gets a thread of its own instead of waiting behind the first.
void BlockingPool::submit(BlockingJob job) {
  std::unique_lock guard(mutex_);
  if (idle_ > 0) {
    jobs_.push_back(std::move(job));
    --idle_;
    ++wakeups_;
    wake_.notify_one();
    return;
  }
  if (threads_ >= settings_.max_threads) {
    jobs_.push_back(std::move(job));  // the next thread to finish takes it
    return;
  }
  try {
    // Under the lock: the new thread waits for it before it looks for a job.
    settings_.start_thread([this] { work(); });
  } catch (...) {
    guard.unlock();
    run_guarded(job.abandon);
    return;
  }
  ++threads_;
  jobs_.push_back(std::move(job));
}

BlockingPool::Counts BlockingPool::counts() const {
  std::lock_guard guard(mutex_);
  return {threads_, idle_, jobs_.size()};
}

void BlockingPool::work() {
  std::unique_lock guard(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      BlockingJob job = std::move(jobs_.front());
      jobs_.pop_front();
      guard.unlock();
      run_guarded(job.run);
      job = {};  // its captures go before the lock is taken again
      guard.lock();
      continue;
    }
    if (stopping_) break;
    // Waiting threads are idle_ + wakeups_: a wake-up is a claim that any
    // one of them takes. One that another thread's loop has served meanwhile
    // finds no job and waits again.
    ++idle_;
    wake_.wait_for(guard, settings_.idle_limit, [this] { return wakeups_ > 0 || stopping_; });
    if (wakeups_ > 0) {
      --wakeups_;
      continue;
    }
    --idle_;
    break;  // idle for the whole limit, or the pool is stopping
  }
  if (--threads_ == 0) ended_.notify_all();
}

}  // namespace orvex::runtime
