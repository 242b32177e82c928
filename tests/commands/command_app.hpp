// A program state for driving commands through the real dispatcher: a temporary home (no user or
// system git configuration), a project registry, the account stores and the asynchronous run
// time, with calls that answer the command's value or its error text.
#pragma once
#include <stdlib.h>

#include <string>

#include "account/stores.hpp"
#include "app_state/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/registry.hpp"

namespace morvane::test {

struct CommandApp {
  files::TempDir dir;
  app_state::AppState state;

  explicit CommandApp(const char* prefix) : dir(prefix) {
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir.path() / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    core::start_runtime(2);
    state.data_dir = dir.path() / "data";
    state.projects = projects::open_project_store(state.data_dir);
    state.projects->projects_folder = dir.path() / "Morvane";
    state.stores = account::load_account_stores(state.data_dir);
  }

  Json call(const std::string& cmd, Json args) {
    return core::block_on(commands::dispatch(state, cmd, std::move(args)));
  }

  // The command's error text, or "succeeded".
  std::string fails(const std::string& cmd, Json args) {
    try {
      call(cmd, std::move(args));
    } catch (const Error& e) {
      return error_text(e);
    }
    return "succeeded";
  }
};

}  // namespace morvane::test
