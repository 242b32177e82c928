// The process-wide asynchronous run time: one io_context run by one thread per processor, and a
// separate thread pool for blocking work (git, the credential store, archives, file copies).
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace morvane::core {

namespace asio = boost::asio;

// The shared io_context; created on first use. Its threads start with start_runtime().
asio::io_context& io();
// The blocking pool; created on first use.
asio::thread_pool& blocking_pool();

// Starts `threads` worker threads (0: one per logical processor) running io(). Idempotent. An
// exception that escapes a handler on a worker is reported on standard error ("[morvane] a task
// failed: …") and the worker goes on running io(); it never ends the program.
void start_runtime(unsigned threads = 0);
// Stops io(), joins the workers and the blocking pool. For orderly ends (tool-server mode, tests).
void stop_runtime();

// Runs `fn` on the blocking pool and resumes the caller with its result (or its exception).
template <class F>
auto run_blocking(F fn) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  // The work travels as a parameter of the coroutine (copied into its frame), never as a capture:
  // a capturing lambda coroutine would read its captures from a destroyed temporary.
  auto task = [](F work) -> asio::awaitable<R> {
    if constexpr (std::is_void_v<R>) {
      work();
      co_return;
    } else {
      co_return work();
    }
  };
  // The caller's cancellation slot is not handed on: the work runs on another thread, where the
  // slot (owned by the caller's executor) must not be touched, and blocking work cannot stop early.
  co_return co_await asio::co_spawn(
      blocking_pool(), task(std::move(fn)),
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

// Runs `task` on `strand` (a strand that owns what the task touches) and resumes the caller on its
// own executor with the task's result or exception. A cancellation of the caller is handed to the
// task on the strand through a signal that the hand-over itself keeps alive, so a cancellation that
// reaches the strand only after the task has ended finds nothing to cancel instead of freed memory
// (co_spawn's own hand-over keeps a plain pointer to a signal that the task's end destroys). Call
// it from a task on a strand (as block_on and spawn_detached start them): the cancellation and
// the caller's own steps then take turns.
template <class T, class Strand>
asio::awaitable<T> run_on(Strand strand, asio::awaitable<T> task);

// Wraps a task so that it returns to whoever spawned it as an ordinary task does, also when it
// was cancelled and ended anyway (it caught the cancellation and returned): once the task is over,
// its spawn is told not to throw the cancellation left set, which its own last step would
// otherwise throw where nothing can catch it, ending the program. The task's own result or
// exception is handed on unchanged.
template <class T>
asio::awaitable<T> ending_cleanly(asio::awaitable<T> task);

// Starts `task` on `where` (an executor, or the io_context: then on a strand of its own) with
// nobody awaiting it. A failure (an exception out of the task) is
// reported on standard error as "[morvane] {what} failed: {reason}" and the program goes on.
// `slot`, when connected, lets its owner cancel the task.
template <class Where>
void spawn_detached(Where&& where, asio::awaitable<void> task, std::string what,
                    asio::cancellation_slot slot = {});

// Runs a coroutine to completion from plain (non-run-time) code, blocking the calling thread.
// Never call it from a run-time thread. Rethrows the coroutine's exception. The coroutine runs on
// a strand of its own.
template <class T>
T block_on(asio::awaitable<T> task);
void block_on(asio::awaitable<void> task);

// Waits `d` on a timer of the calling coroutine's executor (cancellable like any other wait).
asio::awaitable<void> pause(std::chrono::milliseconds d);

}  // namespace morvane::core

#include "core/runtime_impl.hpp"
