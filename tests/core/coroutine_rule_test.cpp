// The coroutine rule of this code base, shown on the compiler that builds it (see the coroutine
// section of docs/architecture.md): inside a co_await expression, an argument that must be
// converted into a parameter of another type with a non-trivial destructor (a lambda passed as a
// std::function) is destroyed twice by g++ 12. Such an operation is built in a named variable
// first; its coroutine takes its arguments by value, because an awaitable's body only starts at
// the co_await.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <functional>
#include <string>

namespace {

namespace asio = boost::asio;

asio::awaitable<std::size_t> call_it(std::function<std::size_t()> f) { co_return f(); }
asio::awaitable<std::size_t> own_copy(std::string s) { co_return s.size(); }
asio::awaitable<std::size_t> borrowed(const std::string& s) { co_return s.size(); }

// Runs one coroutine to its end on a private run time and returns what it produced.
std::size_t run(std::function<asio::awaitable<std::size_t>()> body) {
  asio::io_context io;
  std::size_t out = 0;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out = co_await body(); }, asio::detached);
  io.run();
  return out;
}

const std::string kHeapText(100, 'x');  // long enough to live on the heap

TEST(CoroutineRule, ANamedOperationTakesAConvertedArgumentSafely) {
  auto size = run([]() -> asio::awaitable<std::size_t> {
    auto op = call_it([text = kHeapText] { return text.size(); });
    co_return co_await std::move(op);
  });
  EXPECT_EQ(size, 100u);
}

TEST(CoroutineRule, TemporariesOfTheParametersOwnTypeAreSafeInline) {
  // A temporary of the parameter's own type, and one bound to a const reference for the length
  // of the co_await expression, are handled correctly.
  EXPECT_EQ(run([]() -> asio::awaitable<std::size_t> { co_return co_await own_copy(kHeapText + "y"); }),
            101u);
  EXPECT_EQ(run([]() -> asio::awaitable<std::size_t> { co_return co_await borrowed(kHeapText + "z"); }),
            101u);
}

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
// While this test passes, the rule is needed: the converted temporary inside the co_await
// expression is freed twice and the process aborts. When a compiler upgrade makes it fail, the
// rule can be relaxed.
TEST(CoroutineRuleDeathTest, AConvertedTemporaryInsideCoAwaitIsDestroyedTwice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run([]() -> asio::awaitable<std::size_t> {
                co_return co_await call_it([text = kHeapText] { return text.size(); });
              }),
              testing::KilledBySignal(SIGABRT), "");
}
#endif

}  // namespace
