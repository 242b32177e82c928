// Template bodies of core/runtime.hpp (block_on), included at its end; not a header of its own.
#pragma once
#include <exception>
#include <future>
#include <optional>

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
  asio::co_spawn(std::forward<Where>(where), std::move(guarded),
                 asio::bind_cancellation_slot(slot, [](std::exception_ptr e) {
                   if (e) report_error("a task failed", e);
                 }));
}

template <class T>
T block_on(asio::awaitable<T> task) {
  std::promise<T> done;
  auto fut = done.get_future();
  asio::co_spawn(io(), std::move(task), [&done](std::exception_ptr e, T value) {
    if (e) done.set_exception(e);
    else done.set_value(std::move(value));
  });
  return fut.get();
}

inline void block_on(asio::awaitable<void> task) {
  std::promise<void> done;
  auto fut = done.get_future();
  asio::co_spawn(io(), std::move(task), [&done](std::exception_ptr e) {
    if (e) done.set_exception(e);
    else done.set_value();
  });
  fut.get();
}

}  // namespace morvane::core
