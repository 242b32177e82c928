/*
 * Carries each published event along two independent roads: as JSON text through a bounded ring to
 * its receivers, and as a direct call to the installed window emitter. Texts have rising sequence
 * numbers and each receiver keeps its own position, so one stored copy serves them all. A send
 * stores the text and signals the receivers, which then read from the ring at their own pace. The
 * ring's state is shared by the channel and its receivers and guarded by one mutex; the emitter
 * has a mutex of its own.
 */
#include "core/event_bus.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace morvane::events {

namespace asio = boost::asio;

// One receiver's place in the ring and its wake-up signal. The signal holds at most one pending
// wake-up; a receiver always re-checks the ring after waking, so extra wake-ups are harmless.
struct EventReceiver::Slot {
  // With room for one signal, try_send on a full slot just fails, and the signal already waiting
  // does the job.
  Slot() : wake(core::io().get_executor(), 1) {}
  std::uint64_t pos = 0;  // sequence number of the next text this receiver reads
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

// Owned jointly by the channel and its receivers, so a receiver can read on after the channel is
// gone. The mutex also guards each slot's pos, and ring.size() stays equal to next - base.
struct EventChannel::State {
  explicit State(std::size_t cap) : capacity(cap) {}
  std::mutex mu;
  const std::size_t capacity;
  std::deque<std::string> ring;  // texts with sequence numbers [base, next)
  std::uint64_t base = 0;
  std::uint64_t next = 0;
  bool closed = false;
  std::vector<std::shared_ptr<EventReceiver::Slot>> receivers;

  // Drops the texts every receiver has taken. Called with the lock held.
  void trim() {
    // Starting from next empties the ring when no receiver is left. With base 5, next 9 and
    // receivers at 7 and 9, texts 5 and 6 go and base becomes 7.
    std::uint64_t low = next;
    for (const auto& r : receivers) low = std::min(low, r->pos);
    while (base < low && !ring.empty()) {
      ring.pop_front();
      ++base;
    }
  }
};

EventChannel::EventChannel(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

EventChannel::~EventChannel() {
  std::lock_guard lock(state_->mu);
  state_->closed = true;
  // Wakes receivers that wait on an empty ring; without this they would never see that the channel
  // has closed.
  for (auto& r : state_->receivers) r->wake.try_send(boost::system::error_code{});
}

bool EventChannel::send(std::string text) {
  std::lock_guard lock(state_->mu);
  if (state_->receivers.empty() || state_->closed) return false;
  if (state_->ring.size() >= state_->capacity) {
    // The slowest receivers lose the oldest text.
    state_->ring.pop_front();
    // Moving base past a receiver's pos is what marks it as lagging; try_next works out the loss
    // from the gap.
    ++state_->base;
  }
  state_->ring.push_back(std::move(text));
  ++state_->next;
  for (auto& r : state_->receivers) r->wake.try_send(boost::system::error_code{});
  return true;
}

std::unique_ptr<EventReceiver> EventChannel::subscribe() {
  auto slot = std::make_shared<EventReceiver::Slot>();
  {
    std::lock_guard lock(state_->mu);
    // The position is set under the same lock that lists the slot, so no send can fall between the
    // two.
    slot->pos = state_->next;
    state_->receivers.push_back(slot);
  }
  return std::unique_ptr<EventReceiver>(new EventReceiver(state_, std::move(slot)));
}

EventReceiver::EventReceiver(std::shared_ptr<EventChannel::State> state, std::shared_ptr<Slot> slot)
    : state_(std::move(state)), slot_(std::move(slot)) {}

EventReceiver::~EventReceiver() {
  std::lock_guard lock(state_->mu);
  // The slot must go before trim, or its old position would still hold back texts that only this
  // receiver had left unread.
  std::erase(state_->receivers, slot_);
  state_->trim();
}

std::optional<EventReceiver::Item> EventReceiver::try_next() {
  std::lock_guard lock(state_->mu);
  auto& s = *state_;
  Item item;
  // Loss is reported before any text: at pos 2 with base 5, missed is 3 and pos becomes 5, so the
  // next read takes the oldest text kept.
  if (slot_->pos < s.base) {
    item.kind = Item::Kind::lagged;
    item.missed = s.base - slot_->pos;
    slot_->pos = s.base;
    return item;
  }
  if (slot_->pos < s.next) {
    item.kind = Item::Kind::message;
    // Copied, not moved, since other receivers may still have to read it.
    item.text = s.ring[slot_->pos - s.base];
    ++slot_->pos;
    s.trim();
    return item;
  }
  // Reached only when everything left has been read. Later calls give closed again, while nullopt
  // means nothing is ready yet.
  if (s.closed) return Item{};
  return std::nullopt;
}

asio::awaitable<EventReceiver::Item> EventReceiver::next() {
  for (;;) {
    // The ring is checked before each wait, with the lock released by then. A send that lands
    // between the check and the wait leaves its signal pending, so the wait ends at once.
    if (auto item = try_next()) co_return std::move(*item);
    co_await slot_->wake.async_receive(asio::use_awaitable);
  }
}

namespace {

std::mutex& emitter_mutex() {
  static std::mutex m;
  return m;
}

// Callers hold emitter_mutex while they use the reference. The object is never destroyed, so
// publishing still works late in the program's end.
WindowEmitter& emitter() {
  static WindowEmitter* e = new WindowEmitter();
  return *e;
}

// The process-wide channel: created once by the first subscriber, never destroyed.
std::atomic<EventChannel*> g_channel{nullptr};
std::once_flag g_channel_once;

}  // namespace

std::unique_ptr<EventReceiver> subscribe_events() {
  std::call_once(g_channel_once, [] { g_channel.store(new EventChannel(1024)); });
  return g_channel.load()->subscribe();
}

bool event_channel_exists() { return g_channel.load() != nullptr; }

void set_window_emitter(WindowEmitter e) {
  std::lock_guard lock(emitter_mutex());
  emitter() = std::move(e);
}

bool is_window_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string event_envelope(std::string_view name, const Json& payload) {
  Json envelope = Json::object();
  envelope["name"] = std::string(name);
  envelope["payload"] = payload;
  return json::compact(envelope);
}

void publish_event(std::string_view name, const Json& payload) {
  // 1. The browser road, only once a browser has created the channel. A send without receivers
  //    fails; that is fine.
  if (EventChannel* channel = g_channel.load()) {
    // Building the envelope is inside the try too, so a failure there is reported and the window
    // still gets its event.
    try {
      channel->send(event_envelope(name, payload));
    } catch (...) {
      report_error("couldn't send the event " + std::string(name) + " to the browser");
    }
  }
  // 2. The window road, always.
  if (!is_window_event_name(name)) return;
  WindowEmitter e;
  {
    std::lock_guard lock(emitter_mutex());
    // Calls a copy outside the lock, so an emitter may itself publish or install another without a
    // deadlock. A publisher that has already copied the old emitter can still call it after a
    // replacement.
    e = emitter();
  }
  if (e) {
    try {
      e(std::string(name), payload);
    } catch (...) {
      report_error("couldn't send the event " + std::string(name) + " to the window");
    }
  }
}

Json project_payload(const std::string& project_id) {
  Json p = Json::object();
  p["projectId"] = project_id;
  return p;
}

void publish_project_event(std::string_view name, const std::string& project_id, std::string_view key,
                           Json value) {
  Json p = project_payload(project_id);
  // A key of "projectId" would overwrite the id set just before.
  p[std::string(key)] = std::move(value);
  publish_event(name, p);
}

}  // namespace morvane::events
