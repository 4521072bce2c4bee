// The process's async run time.
//
// Tasks run on a fixed pool of worker threads. Blocking jobs (files, the
// credential store, the network) run on a separate pool that grows with
// demand, one thread per running job up to `blocking_thread_limit`, so a job
// that waits seconds never holds up a task worker (blocking_pool.h). Both
// pools live until the process ends. A task or a job that throws ends only
// itself.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvex::runtime {

// Most blocking jobs that run at once; later ones wait their turn.
inline constexpr unsigned blocking_thread_limit = 64;

// Most task workers: one per hardware thread, at least 2, at most this.
inline constexpr unsigned task_worker_limit = 16;

// The pools' entries; the templates below wrap move-only callables for them.
// `abandon` runs in place of `job` when no thread can be had for it.
void post_task(std::function<void()> task);
void post_blocking(std::function<void()> job, std::function<void()> abandon);

// Runs `task` (any callable, move-only ones too) on a task worker. Never
// blocks the caller.
template <typename Task>
void spawn(Task task) {
  auto shared = std::make_shared<Task>(std::move(task));
  post_task([shared] { (*shared)(); });
}

// Runs `job` on the blocking pool, then hands its result to `then` on a task
// worker, so the awaiting task holds no thread while the job runs. `then`
// gets nothing when the job ended without a result: it threw, or it could
// not start.
template <typename Job, typename Then>
void spawn_blocking(Job job, Then then) {
  using Value = std::invoke_result_t<Job&>;
  auto shared_job = std::make_shared<Job>(std::move(job));
  auto shared_then = std::make_shared<Then>(std::move(then));
  post_blocking(
      [shared_job, shared_then] {
        auto value = std::make_shared<std::optional<Value>>();
        try {
          value->emplace((*shared_job)());
        } catch (...) {
          value->reset();
        }
        post_task([shared_then, value] { (*shared_then)(std::move(*value)); });
      },
      [shared_then] { post_task([shared_then] { (*shared_then)(std::nullopt); }); });
}

}  // namespace orvex::runtime
