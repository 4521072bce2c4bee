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
  for (Waiter* waiter : idle_) waiter->wake.notify_one();
  ended_.wait(guard, [this] { return threads_ == 0; });
}

void BlockingPool::detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

// An idle thread is claimed by the job that wakes it (it leaves idle_ at
// once), so a second job submitted before the woken thread runs finds it
// taken and gets a thread of its own instead of waiting behind the first.
void BlockingPool::submit(BlockingJob job) {
  std::unique_lock guard(mutex_);
  if (!idle_.empty()) {
    Waiter* waiter = idle_.back();
    idle_.pop_back();
    waiter->claimed = true;
    jobs_.push_back(std::move(job));
    waiter->wake.notify_one();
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
  return {threads_, static_cast<unsigned>(idle_.size()), jobs_.size()};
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
    // A claimed thread whose job another thread's loop served meanwhile
    // finds no job and waits again.
    Waiter self;
    idle_.push_back(&self);
    self.wake.wait_for(guard, settings_.idle_limit, [&] { return self.claimed || stopping_; });
    if (self.claimed) continue;
    std::erase(idle_, &self);
    break;  // idle for the whole limit, or the pool is stopping
  }
  if (--threads_ == 0) ended_.notify_all();
}

}  // namespace orvex::runtime
