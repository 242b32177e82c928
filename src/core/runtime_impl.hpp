// Template bodies of core/runtime.hpp (block_on), included at its end; not a header of its own.
#pragma once
#include <exception>
#include <future>
#include <optional>

namespace morvane::core {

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
