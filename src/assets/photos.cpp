/*
 * Searches three photo providers at once under a time limit and merges what arrived in time.
 * search_photos calls find_photos, which runs run_race on a fresh strand; that starts the searches
 * and sleeps on a timer until the last one ends or the limit passes, then cancels the rest. The
 * searches share a Race object whose plain fields need no lock because everything touching them
 * runs on that strand. A provider that fails or is late only leaves its own list empty.
 */
#include "assets/photos.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <array>
#include <memory>
#include <optional>

#include "assets/providers_internal.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace morvane::assets {

namespace asio = boost::asio;

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

asio::awaitable<std::optional<Json>> search_wikimedia(std::string query, std::uint64_t count) {
  Json list;
  try {
    auto asking = detail::wikimedia_search(std::move(query), count);
    list = co_await std::move(asking);
  } catch (const Error&) {
    co_return std::nullopt;
  }
  if (!list.is_array()) co_return std::nullopt;
  for (Json& r : list) {
    if (r.is_object()) r["source"] = "Wikimedia Commons";  // keeps its place among the members
  }
  co_return list;
}

// The three searches of one call. Everything in it runs on one strand: the searches, their
// completions, the timer and the abandonment.
struct Race {
  // The timer is built on the strand too, so its completion can't overlap a search's handler.
  explicit Race(Strand s) : strand(s), timer(s) {}
  Strand strand;
  asio::steady_timer timer;
  std::array<asio::cancellation_signal, 3> signals;
  std::array<std::optional<Json>, 3> results;
  std::array<bool, 3> finished{false, false, false};
  int pending = 3;
  bool over = false;
};

asio::awaitable<std::optional<Json>> provider_search(int which, std::string query,
                                                     std::uint64_t count) {
  switch (which) {
    case 0: co_return co_await detail::search_unsplash(std::move(query), count);
    case 1: co_return co_await detail::search_pexels(std::move(query), count);
    default: co_return co_await search_wikimedia(std::move(query), count);
  }
}

// Must run on race->strand, as find_photos arranges, since it reads and writes the shared fields
// directly.
asio::awaitable<PhotoLists> run_race(std::shared_ptr<Race> race, std::string query,
                                     std::uint64_t count, std::chrono::milliseconds limit) {
  // Set before the searches start, so their launch counts towards the limit.
  race->timer.expires_after(limit);
  for (int i = 0; i < 3; ++i) {
    // A search may catch its cancellation and answer anyway; ending_cleanly lets it end as usual.
    auto search = core::ending_cleanly(provider_search(i, query, count));
    asio::co_spawn(
        race->strand, std::move(search),
        asio::bind_cancellation_slot(
            race->signals[i].slot(),
            [race, i](std::exception_ptr error, std::optional<Json> found) {
              race->finished[i] = true;
              if (race->over) return;  // abandoned: a late answer is ignored
              // A failed search stores nothing but is still counted down below, so it never makes
              // the others wait for the limit.
              if (!error) race->results[i] = std::move(found);
              if (--race->pending == 0) race->timer.cancel();
            }));
  }
  // If all three have already ended, their cancel found nobody waiting and a wait begun now would
  // last the whole limit. The tuple form returns the cancellation as a value instead of throwing
  // it.
  if (race->pending > 0) co_await race->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // Set before the signals go out, so a search that ends because of its cancellation is treated as
  // late and can't alter the results.
  race->over = true;
  for (int i = 0; i < 3; ++i) {
    if (!race->finished[i]) race->signals[i].emit(asio::cancellation_type::terminal);
  }
  auto list = [&](int i) { return race->results[i].value_or(Json::array()); };
  co_return PhotoLists{list(0), list(1), list(2)};
}

}  // namespace

asio::awaitable<PhotoLists> find_photos(std::string query, std::uint64_t count,
                                        std::chrono::milliseconds limit) {
  auto race = std::make_shared<Race>(asio::make_strand(core::io()));
  auto running = run_race(race, std::move(query), count, limit);
  co_return co_await core::run_on(race->strand, std::move(running));
}

// Unsplash and Pexels go in whole and Wikimedia only fills up to the count. With a count of 5,
// lists of 2 and 2 leave room for one Wikimedia photo; lists of 4 and 4 give 8 photos and none
// from Wikimedia.
Json merge_photos(const PhotoLists& lists, std::uint64_t count) {
  Json out = Json::array();
  for (const Json* list : {&lists.unsplash, &lists.pexels}) {
    if (!list->is_array()) continue;
    for (const Json& r : *list) out.push_back(r);
  }
  if (lists.wikimedia.is_array()) {
    for (const Json& r : lists.wikimedia) {
      if (out.size() >= count) break;
      out.push_back(r);
    }
  }
  return out;
}

asio::awaitable<Json> search_photos(std::string query, std::uint64_t count) {
  auto finding = find_photos(std::move(query), count);
  PhotoLists lists = co_await std::move(finding);
  co_return merge_photos(lists, count);
}

}  // namespace morvane::assets
