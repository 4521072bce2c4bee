#include "runtime/runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace orvex::runtime {

namespace {

unsigned task_worker_count() { return std::clamp(std::thread::hardware_concurrency(), 2u, 16u); }

// Created on first use and never destroyed: tasks may still be running when
// static destructors run at exit, and joining them there would hang.
asio::thread_pool& task_pool() {
  static auto* pool = new asio::thread_pool(task_worker_count());
  return *pool;
}

// A pool of threads for blocking jobs: an idle thread takes the next job,
// a job that finds none idle gets a new thread, and a thread idle for a while
// ends. Jobs therefore never wait for one another.
class BlockingPool {
 public:
  void submit(std::function<void()> job) {
    std::unique_lock guard(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ > 0) {
      wake_.notify_one();
      return;
    }
    ++threads_;
    guard.unlock();
    std::thread([this] { work(); }).detach();
  }

 private:
  static constexpr auto idle_limit = std::chrono::seconds(10);

  void work() {
    std::unique_lock guard(mutex_);
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        const bool woken = wake_.wait_for(guard, idle_limit, [this] { return !jobs_.empty(); });
        --idle_;
        if (!woken) break;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      guard.unlock();
      job();
      job = nullptr;
      guard.lock();
    }
    --threads_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  unsigned idle_ = 0;
  unsigned threads_ = 0;
};

BlockingPool& blocking_pool() {
  static auto* pool = new BlockingPool();
  return *pool;
}

}  // namespace

void post_task(std::function<void()> task) { asio::post(task_pool(), std::move(task)); }

void post_blocking(std::function<void()> job) { blocking_pool().submit(std::move(job)); }

unsigned task_workers() { return task_worker_count(); }

}  // namespace orvex::runtime
