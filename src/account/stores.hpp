// The settings, usage and session stores. (Placeholder surface; filled in with the stores.)
#pragma once
#include <filesystem>
#include <memory>

namespace morvane::account {

class AccountStores {
 public:
  std::filesystem::path data_dir;
};

std::shared_ptr<AccountStores> load_account_stores(const std::filesystem::path& data_dir);

}  // namespace morvane::account
