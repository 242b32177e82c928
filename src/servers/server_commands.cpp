// The interface's commands of the local servers: the preview address and the dev server.
#include "app/app_state.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "core/json.hpp"
#include "servers/dev_server.hpp"
#include "servers/preview_server.hpp"

namespace morvane::commands {

namespace asio = boost::asio;

void register_server_commands(CommandTable& table) {
  // The id is taken as it is: an unknown one still answers an address.
  table.add("preview_base", [](app::AppState&, const Json& args) -> asio::awaitable<Json> {
    std::string id = arg_text(args, "id");
    co_return Json(servers::ensure_preview_server(id));
  });
  table.add("dev_server_stop", [](app::AppState& state, const Json& args) -> asio::awaitable<Json> {
    std::string id = arg_text(args, "id");
    if (state.dev_servers) co_await servers::devserver_stop(id, *state.dev_servers);
    co_return Json(nullptr);
  });
}

}  // namespace morvane::commands
