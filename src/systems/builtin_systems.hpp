// The built-in design systems and writing voices: six voice projects written from voice presets
// and six design-system projects (Ledger, Signal, Harvest, Gazette, Civic, Poster) compiled in
// from resources/systems/<key>/, each paired with its voice. `install_builtin_projects` brings the
// project registry up to the current set: it retires the built-ins of earlier versions, creates
// the current ones that are missing (each through the project store's create function, with one
// commit), and pairs every current system that names no voice with its own.
//
// Face header of the `systems` room for the built-ins. The version mark that keeps the work to
// one run per version lives in the settings store; the setup sequence reads it and records it
// (app/setup_builtins.cpp), so this room needs nothing of the account stores. Runs on the calling
// thread; every registry change goes through the registry's own lock.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace morvane::projects {
class ProjectRegistry;
}

namespace morvane::systems {

// The settings key of the version mark, and the mark of the current set.
inline constexpr std::string_view kBuiltinSystemsKey = "builtinSystems";
inline constexpr std::string_view kBuiltinSystemsMark = "4";

struct BuiltinVoice {
  std::string_view name;    // display name, how a built-in is found again
  std::string_view preset;  // the voice preset its files are written from
};

struct BuiltinSystem {
  std::string_view key;    // folder of its files under resources/systems/
  std::string_view name;   // display name
  std::string_view voice;  // the name of its paired built-in voice
};

// A built-in of an earlier version that is retired.
struct RetiredBuiltin {
  std::string_view name;
  bool voice;  // kind voice; otherwise kind system
};

// The current voices and systems in the order they are created, and the retired ones in the
// order they are handled.
const std::vector<BuiltinVoice>& builtin_voices();
const std::vector<BuiltinSystem>& builtin_systems();
const std::vector<RetiredBuiltin>& retired_builtins();

// One file of a built-in system: its path inside the system's folder and its text.
struct BuiltinFile {
  std::string path;
  std::string_view text;
};

// The compiled files of the system with this key, sorted by path; empty for an unknown key.
std::vector<BuiltinFile> builtin_system_files(std::string_view key);

// Retires, creates and pairs as described above. Each new built-in is written whole into a
// temporary folder and renamed into place before its record (already marked) is added, so a start
// cut off on the way never leaves a half-written one listed. Reports nothing to its caller: a
// failure ends only the row it happened in (a voice or system whose files could not all be
// written is not added) and is written to standard error.
void install_builtin_projects(projects::ProjectRegistry& registry);

}  // namespace morvane::systems
