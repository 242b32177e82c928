// The provider table: the eleven outside services the user connects with a key or token of their
// own. The id is also the account name of the provider's credential entry.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::account {

struct Provider {
  std::string id;
  std::string name;
  std::string group;
  std::string description;
  std::string secret_label;
  std::string token_url;
  std::optional<std::string> extra;
};

// The eleven rows, in display order.
const std::vector<Provider>& provider_table();

// The row whose id equals `id` exactly, or none.
const Provider* find_provider(std::string_view id);

// {id, name, group, description, secretLabel, tokenUrl, extra} with extra null when absent.
Json provider_json(const Provider& p);

}  // namespace morvane::account
