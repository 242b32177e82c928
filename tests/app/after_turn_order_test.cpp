// The work that starts when an agent's turn ends, in the order it starts: the thumbnail, then the
// sync of a shared project (so the check sees the merged files), then the automatic check.
#include <gtest/gtest.h>

#include "agent/after_turn.hpp"
#include "app/setup.hpp"
#include "app_state/app_state.hpp"

using namespace morvane;

TEST(AfterTurnWork, ThumbnailThenSyncThenCheck) {
  const auto before = agent::after_turn_hook_names();
  app_state::AppState state;
  app::register_after_turn_work(state);
  auto names = agent::after_turn_hook_names();
  names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(before.size()));
  EXPECT_EQ(names, (std::vector<std::string>{"thumbnail", "shared sync", "automatic check"}));
}
