// The two tools the program installs for the user: the agent program and the rendering engine.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>

#include "core/json_fwd.hpp"

namespace morvane::account {

// [agent record, renderer record], each {id, name, installed, version, path, required,
// description, canInstall}. Never fails.
boost::asio::awaitable<Json> tools_status(std::filesystem::path agent_program, std::string child_path);

// Installs (or reinstalls) "claude" or "renderer", publishing `tool-progress`. Other ids fail
// with "unknown tool <id>".
boost::asio::awaitable<void> tool_install(std::string tool, std::string child_path);

// Runs one installer to its end, streaming its output as `tool-progress` lines of `tool`.
boost::asio::awaitable<void> run_installer(std::vector<std::string> argv, std::string child_path,
                                           std::string tool);

}  // namespace morvane::account
