// Connecting outside services with the user's own keys: the status list, the connection test,
// connect, the extra value and disconnect. Settings are read from a copy the caller passes and
// written through the caller's settings writer.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "core/json_fwd.hpp"

namespace morvane::account {

using PutSetting = std::function<void(const std::string& key, const Json& value)>;

// One read-only request with the candidate secret; answers the account label.
boost::asio::awaitable<std::string> test_integration(std::string provider, std::string secret);

// Eleven entries {provider, connected, account, extra} in table order; never a secret.
boost::asio::awaitable<Json> integrations_status(Json settings);

// Tests, stores the trimmed secret, then the label (and a non-blank extra). Answers the label.
boost::asio::awaitable<std::string> integration_connect(std::string provider, std::string secret,
                                                        std::optional<std::string> extra,
                                                        PutSetting put);

// Removes the secret, then sets integration.<provider> to null. A store error fails and leaves
// the label setting alone.
boost::asio::awaitable<void> integration_disconnect(std::string provider, PutSetting put);

// Stores the trimmed extra value (blank clears it).
void integration_extra(const std::string& provider, const std::string& extra, const PutSetting& put);

}  // namespace morvane::account
