// The event bus: every message from the core to the interface goes through publish_event. It goes
// to the window (through the emitter the desktop host installs) and, once a browser has subscribed,
// to the broadcast channel that the web bridge streams as server-sent events.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

namespace morvane::events {

// Callable from any thread; never waits, never fails towards the caller. Sends the event's
// envelope on the event channel when the channel exists, then emits the event to the window.
void publish_event(std::string_view name, const Json& payload);

// The events about one project carry {"projectId": id, <key>: value}, the id first.
Json project_payload(const std::string& project_id);
void publish_project_event(std::string_view name, const std::string& project_id, std::string_view key,
                           Json value);

// The channel text of an event: {"name":<name>,"payload":<payload>}, compact, the payload's own
// key order kept.
std::string event_envelope(std::string_view name, const Json& payload);

// The window side of the bus: installed once by the desktop host. Called on the publishing thread
// with names that pass is_window_event_name.
using WindowEmitter = std::function<void(const std::string& name, const Json& payload)>;
void set_window_emitter(WindowEmitter emitter);

// Event names the window accepts: letters, digits, "-", "/", ":" and "_", not empty.
bool is_window_event_name(std::string_view name);

class EventReceiver;

// A broadcast ring of texts: every text goes to each receiver that exists when it is sent; the
// ring holds at most `capacity` texts that some receiver has not taken yet, and a receiver that
// falls further behind loses the oldest and is told how many at its next read. Sending never waits.
class EventChannel {
 public:
  explicit EventChannel(std::size_t capacity);
  ~EventChannel();  // closes the channel: receivers read what is left, then "closed"
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Sends to the receivers alive now; false (and the text is dropped) when there is none.
  bool send(std::string text);
  // A new receiver; it gets the texts sent from now on.
  std::unique_ptr<EventReceiver> subscribe();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class EventReceiver {
 public:
  struct Item {
    enum class Kind { message, lagged, closed };
    Kind kind = Kind::closed;
    std::string text;         // message: the text
    std::uint64_t missed = 0;  // lagged: how many texts were lost; the next read gets the oldest kept
  };

  ~EventReceiver();  // leaves the channel
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;

  // Waits for the next item. The wait can be cancelled (it then throws operation_aborted).
  boost::asio::awaitable<Item> next();
  // The next item when one is ready, without waiting.
  std::optional<Item> try_next();

  struct Slot;

 private:
  friend class EventChannel;
  EventReceiver(std::shared_ptr<EventChannel::State> state, std::shared_ptr<Slot> slot);
  std::shared_ptr<EventChannel::State> state_;
  std::shared_ptr<Slot> slot_;
};

// A new receiver of the process-wide event channel (capacity 1024), which the first call creates;
// concurrent first calls create exactly one. Publishing never creates it.
std::unique_ptr<EventReceiver> subscribe_events();
// Whether the process-wide event channel has been created.
bool event_channel_exists();

}  // namespace morvane::events
