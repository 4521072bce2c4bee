#include "runtime/runtime.h"

#include "runtime/blocking_pool.h"

#include <algorithm>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace orvex::runtime {

namespace {

unsigned task_worker_count() { return std::clamp(std::thread::hardware_concurrency(), 2u, task_worker_limit); }

// Created on first use and never destroyed: tasks may still be running when
// static destructors run at exit, and joining them there would hang.
asio::thread_pool& task_pool() {
  static auto* pool = new asio::thread_pool(task_worker_count());
  return *pool;
}

BlockingPool& blocking_pool() {
  static auto* pool = new BlockingPool({.max_threads = blocking_thread_limit});
  return *pool;
}

}  // namespace

// A task that throws must not reach the pool's thread, which would end the
// process; the tasks that answer a page catch for themselves and answer it.
void post_task(std::function<void()> task) {
  asio::post(task_pool(), [task = std::move(task)] {
    try {
      task();
    } catch (...) {
    }
  });
}

void post_blocking(std::function<void()> job, std::function<void()> abandon) {
  blocking_pool().submit({std::move(job), std::move(abandon)});
}

}  // namespace orvex::runtime
