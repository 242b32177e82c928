// Template bodies of core/runtime.hpp (block_on), included at its end; not a header of its own.
#pragma once
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/error.hpp"

namespace morvane::core {

template <class T>
asio::awaitable<T> ending_cleanly(asio::awaitable<T> task) {
  std::exception_ptr failure;
  std::optional<T> value;
  try {
    value.emplace(co_await std::move(task));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await asio::this_coro::throw_if_cancelled(false);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*value);
}

template <>
inline asio::awaitable<void> ending_cleanly(asio::awaitable<void> task) {
  std::exception_ptr failure;
  try {
    co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await asio::this_coro::throw_if_cancelled(false);
  if (failure) std::rethrow_exception(failure);
}

namespace detail {

// Clears the caller's cancellation slot once the task handed to another strand has ended.
struct SlotRelease {
  asio::cancellation_slot slot;
  ~SlotRelease() {
    if (slot.is_connected()) slot.clear();
  }
};

// Where a detached task runs: the io_context means a strand of its own, so that the task's parts
// (the branches of a `||`, a cancellation and what it cancels) never run at the same time.
template <class Where>
auto task_executor(Where&& where) {
  if constexpr (std::is_same_v<std::remove_cvref_t<Where>, asio::io_context>) {
    return asio::make_strand(where);
  } else {
    return std::forward<Where>(where);
  }
}

}  // namespace detail

template <class T, class Strand>
asio::awaitable<T> run_on(Strand strand, asio::awaitable<T> task) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  detail::SlotRelease release{state.slot()};
  if (release.slot.is_connected()) {
    release.slot.assign([signal, strand](asio::cancellation_type type) {
      asio::dispatch(strand, [signal, type] { signal->emit(type); });
    });
  }
  co_return co_await asio::co_spawn(strand, std::move(task),
                                    asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
}

namespace detail {

inline asio::awaitable<void> reporting_task(asio::awaitable<void> task, std::string what) {
  try {
    co_await std::move(task);
  } catch (...) {
    report_error(what + " failed", std::current_exception());
  }
  co_await asio::this_coro::throw_if_cancelled(false);
}

}  // namespace detail

template <class Where>
void spawn_detached(Where&& where, asio::awaitable<void> task, std::string what,
                    asio::cancellation_slot slot) {
  auto guarded = detail::reporting_task(std::move(task), std::move(what));
  asio::co_spawn(detail::task_executor(std::forward<Where>(where)), std::move(guarded),
                 asio::bind_cancellation_slot(slot, [](std::exception_ptr e) {
                   if (e) report_error("a task failed", e);
                 }));
}

template <class T>
T block_on(asio::awaitable<T> task) {
  std::promise<T> done;
  auto fut = done.get_future();
  asio::co_spawn(asio::make_strand(io()), std::move(task), [&done](std::exception_ptr e, T value) {
    if (e) done.set_exception(e);
    else done.set_value(std::move(value));
  });
  return fut.get();
}

inline void block_on(asio::awaitable<void> task) {
  std::promise<void> done;
  auto fut = done.get_future();
  asio::co_spawn(asio::make_strand(io()), std::move(task), [&done](std::exception_ptr e) {
    if (e) done.set_exception(e);
    else done.set_value();
  });
  fut.get();
}

}  // namespace morvane::core
