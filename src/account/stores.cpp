#include "account/stores.hpp"

namespace morvane::account {

std::shared_ptr<AccountStores> load_account_stores(const std::filesystem::path& data_dir) {
  auto s = std::make_shared<AccountStores>();
  s->data_dir = data_dir;
  return s;
}

}  // namespace morvane::account
