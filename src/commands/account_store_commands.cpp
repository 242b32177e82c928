#include "commands/table.hpp"

namespace morvane::commands {

void register_account_store_commands(CommandTable&) {}

}  // namespace morvane::commands
