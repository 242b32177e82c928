// The installer of the built-in design systems and voices against a real registry, real folders
// and real git repositories, checked with the git command.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>

#include "core/files.hpp"
#include "core/json.hpp"
#include "projects/create.hpp"
#include "projects/registry.hpp"
#include "support/git_host.hpp"
#include "support/support.hpp"
#include "systems/builtin_systems.hpp"
#include "systems/yaml_subset.hpp"

using namespace morvane;
using namespace morvane::systems;
using projects::Kind;
using projects::Project;
namespace fs = std::filesystem;

namespace {

// A private HOME, so neither libgit2 nor git sees the machine's global configuration.
const fs::path& private_home() {
  // The lambda runs once, on the first call, and later calls return the same folder. The variables
  // are set for the whole process, so git commands started from the tests inherit them as well.
  static files::TempDir* home = [] {
    auto* d = &morvane::test::lasting_temp_dir("builtins-home-");
    ::setenv("HOME", d->path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("XDG_CONFIG_HOME", (d->path() / ".config").c_str(), 1);
    return d;
  }();
  return home->path();
}
// Initialising this constant calls private_home() during static initialisation, before main()
// starts a test. No test calls private_home() itself, so without this line the variables would
// stay unset.
const bool home_ready = !private_home().empty();

using morvane::test::git;
// Each test builds its own Store, so registries and project folders are not shared between tests.
// The registry's data and the projects sit side by side under one temporary folder.
struct Store {
  files::TempDir dir{"builtins-test-"};
  std::shared_ptr<projects::ProjectRegistry> reg;
  Store() {
    reg = projects::open_project_store(dir.path() / "data");
    // Must be set before anything creates a project: the tests expect voices under "Voices" and
    // systems under "Design Systems" inside this folder.
    reg->projects_folder = dir.path() / "Morvane";
  }
  // The raw file rather than the parsed records, so that a comparison notices any rewrite with
  // different content. An unreadable file gives empty text.
  std::string registry_text() const { return files::read_file(dir.path() / "data" / "projects.json").value_or(""); }
  std::map<std::string, Project> by_name() const {
    std::map<std::string, Project> out;
    // emplace keeps the first project of a name and drops later ones, so the size of the map
    // counts distinct names, not projects. A test that expects duplicates has to walk
    // list_projects() itself.
    for (auto& p : reg->list_projects()) out.emplace(p.name, p);
    return out;
  }
  // A project record as an earlier version or the user left it.
  Project seed(const std::string& name, Kind kind, bool builtin) {
    // The record is fetched again at the end because `p` was returned before mark_builtin() ran,
    // and the caller should get the stored state.
    Project p = projects::make_project(*reg, name, kind, std::nullopt);
    if (builtin) projects::mark_builtin(*reg, p.id);
    return *reg->find_project(p.id);
  }
};

// Keyed by system key. The lookup uses at(), which throws for a system without a row, so a new
// built-in system needs its count here.
const std::map<std::string, std::size_t> kFileCounts = {
    {"ledger", 21}, {"signal", 21}, {"harvest", 21}, {"gazette", 22}, {"civic", 21}, {"poster", 23}};

}  // namespace

TEST(BuiltinInstall, AFreshInstallCreatesSixVoicesThenSixPairedSystemsWithOneCommitEach) {
  Store s;
  install_builtin_projects(*s.reg);
  auto all = s.by_name();
  ASSERT_EQ(all.size(), 12u);

  // Voices are created before systems, in table order: their creation times never go backwards.
  std::uint64_t last = 0;
  // `last` runs on from this loop into the one over the systems, so the first system is also
  // compared with the last voice. Equal times pass, since projects made in quick succession may
  // share a timestamp.
  for (const auto& v : builtin_voices()) {
    const Project& p = all.at(std::string(v.name));
    EXPECT_TRUE(p.builtin) << p.name;
    EXPECT_EQ(p.kind, Kind::voice);
    EXPECT_EQ(p.path.parent_path(), s.dir.path() / "Morvane" / "Voices");
    EXPECT_GE(p.created_at, last);
    last = p.created_at;
    // A missing voice.yaml is read as empty text, and the two expectations on its values then fail
    // instead of the read.
    auto yaml = parse_yaml(files::read_file(p.path / "voice" / "voice.yaml").value_or(""));
    EXPECT_EQ(yaml.value("name", ""), "{brand}") << p.name;
    EXPECT_EQ(yaml.value("preset", ""), v.preset);
    EXPECT_EQ(git(p.path, {"rev-list", "--count", "HEAD"}), "1") << p.name;
    // Empty porcelain output means that the folder holds no modified, staged or untracked file:
    // the one commit covers the whole voice.
    EXPECT_EQ(git(p.path, {"status", "--porcelain"}), "") << p.name;
  }
  for (const auto& sys : builtin_systems()) {
    const Project& p = all.at(std::string(sys.name));
    const Project& voice = all.at(std::string(sys.voice));
    EXPECT_TRUE(p.builtin) << p.name;
    EXPECT_EQ(p.kind, Kind::system);
    EXPECT_EQ(p.path, s.dir.path() / "Morvane" / "Design Systems" / std::string(sys.key));
    EXPECT_GE(p.created_at, last);
    EXPECT_EQ(p.voice, voice.id) << p.name;
    // The system's own files and the kit are its first commit; the voice copy came after it.
    EXPECT_EQ(git(p.path, {"rev-list", "--count", "HEAD"}), "1") << p.name;
    // ls-files lists what git tracks, not what lies on disk. The voice copy can therefore be
    // missing from this list and still be found in the folder at the end of the loop.
    std::string tracked = git(p.path, {"ls-files"});
    EXPECT_NE(tracked.find("morvane-kit/deck.js"), std::string::npos);
    EXPECT_NE(tracked.find("templates/deck/index.html"), std::string::npos);
    EXPECT_EQ(tracked.find("voice/"), std::string::npos) << p.name;
    for (const auto& f : builtin_system_files(sys.key)) {
      EXPECT_EQ(files::read_file(p.path / f.path), std::string(f.text)) << p.name << " " << f.path;
    }
    // Both sides are optional values, and two missing files would compare equal. The loop over the
    // voices rules that out by checking values read from the source file.
    EXPECT_EQ(files::read_file(p.path / "voice" / "voice.yaml"), files::read_file(voice.path / "voice" / "voice.yaml"));
  }
}

TEST(BuiltinInstall, ASecondRunChangesNothing) {
  Store s;
  install_builtin_projects(*s.reg);
  std::string before = s.registry_text();
  install_builtin_projects(*s.reg);
  EXPECT_EQ(s.registry_text(), before);
  // "ledger-2" is the folder a second Ledger would get while "ledger" is taken.
  EXPECT_FALSE(files::entry_exists(s.dir.path() / "Morvane" / "Design Systems" / "ledger-2"));
}

TEST(BuiltinInstall, RetiresOldBuiltinsKeepingThoseInUseAsTheUsersOwn) {
  Store s;
  // Four old built-ins, two of each kind. The design below refers to Swiss and Plain, while
  // nothing refers to Midnight or Trusted, so each kind has one project in use and one to retire.
  Project swiss = s.seed("Swiss", Kind::system, true);
  Project midnight = s.seed("Midnight", Kind::system, true);
  Project plain = s.seed("Plain", Kind::voice, true);
  Project trusted = s.seed("Trusted", Kind::voice, true);
  Project design = s.seed("Harbour menu", Kind::design, false);
  projects::set_project_design_system(*s.reg, design.id, swiss.id);
  projects::set_project_voice(*s.reg, design.id, plain.id);
  // A user's own system of a retired name is no built-in and stays whatever it is.
  Project own_folio = s.seed("Folio", Kind::system, false);

  install_builtin_projects(*s.reg);
  auto all = s.by_name();
  ASSERT_TRUE(all.count("Swiss"));
  EXPECT_FALSE(all.at("Swiss").builtin);
  ASSERT_TRUE(all.count("Plain"));
  EXPECT_FALSE(all.at("Plain").builtin);
  EXPECT_FALSE(all.count("Midnight"));
  EXPECT_FALSE(all.count("Trusted"));
  // The path comes from the record seeded before the run, as the registry no longer lists the
  // project.
  EXPECT_TRUE(fs::is_directory(midnight.path)) << "a retired folder stays on disk";
  EXPECT_TRUE(fs::is_directory(trusted.path));
  EXPECT_TRUE(all.count("Folio"));
  EXPECT_EQ(all.at("Harbour menu").design_system, swiss.id);
  // The four are Swiss, Plain, Folio and Harbour menu; the twelve are the six new voices and six
  // new systems. No name occurs twice, so the map leaves none out.
  EXPECT_EQ(all.size(), 4u + 12u);
}

TEST(BuiltinInstall, AFolderOfTheSameNameSendsTheBuiltinToTheNextFreeName) {
  Store s;
  // The folder exists on disk without a project in the registry, so the free name has to be found
  // by looking at the disk too.
  fs::create_directories(s.dir.path() / "Morvane" / "Design Systems" / "ledger");
  install_builtin_projects(*s.reg);
  auto all = s.by_name();
  EXPECT_EQ(all.at("Ledger").path.filename(), "ledger-2");
  EXPECT_TRUE(all.at("Ledger").id.starts_with("ledger-"));
}

TEST(BuiltinInstall, ASystemThatNamesAVoiceKeepsItAndOneWithoutIsPairedAgain) {
  Store s;
  install_builtin_projects(*s.reg);
  auto first = s.by_name();
  // Ledger gets a voice by hand and Signal loses its own. The next run has to tell these states
  // apart: a voice that is set stays, an empty one is filled with the system's paired voice.
  projects::set_project_voice(*s.reg, first.at("Ledger").id, first.at("Host").id);
  projects::set_project_voice(*s.reg, first.at("Signal").id, std::nullopt);

  install_builtin_projects(*s.reg);
  auto again = s.by_name();
  EXPECT_EQ(again.size(), 12u);
  EXPECT_EQ(again.at("Ledger").voice, first.at("Host").id);
  EXPECT_EQ(again.at("Signal").voice, first.at("Maintainer").id);
}

TEST(BuiltinInstall, AnUnfinishedSystemFromAFailedRunIsNoBuiltinAndGetsANewOneBeside) {
  Store s;
  // Seeded without the built-in mark. The name alone must not make the installer take this project
  // for its own.
  Project broken = s.seed("Gazette", Kind::system, false);
  install_builtin_projects(*s.reg);
  std::vector<Project> gazettes;
  // Walks the list because by_name() would keep just one of the two projects called Gazette.
  for (auto& p : s.reg->list_projects()) {
    if (p.name == "Gazette") gazettes.push_back(p);
  }
  ASSERT_EQ(gazettes.size(), 2u);
  int builtins = 0;
  for (auto& p : gazettes) builtins += p.builtin ? 1 : 0;
  EXPECT_EQ(builtins, 1);
  EXPECT_EQ(s.by_name().count("Gazette"), 1u);
  (void)broken;
}

TEST(BuiltinContent, EverySystemHasItsFilesAndItsThemeValues) {
  for (const auto& sys : builtin_systems()) {
    auto files = builtin_system_files(sys.key);
    EXPECT_EQ(files.size(), kFileCounts.at(std::string(sys.key))) << sys.key;
    std::map<std::string, std::string_view> named;
    for (auto& f : files) named.emplace(f.path, f.text);
    // A minimum common to all systems: 18 paths, while the smallest count in kFileCounts is 21.
    // The count check above covers the rest.
    for (const char* required : {"DESIGN.md", "theme.json", "tokens.css", "components.css", "index.html", "theme.html",
                                 "foundations/color.html", "foundations/type.html", "foundations/layout.html",
                                 "foundations/icons.html", "foundations/imagery.html", "components/buttons.html",
                                 "components/forms.html", "components/cards.html", "components/navigation.html",
                                 "components/table.html", "components/dialog.html", "templates/deck/index.html"}) {
      EXPECT_TRUE(named.count(required)) << sys.key << " lacks " << required;
    }
    // operator[] gives empty text for a missing file, so the checks on the guide fail without a
    // crash.
    std::string guide(named["DESIGN.md"]);
    EXPECT_TRUE(guide.starts_with("# " + std::string(sys.name) + "\n")) << sys.key;
    EXPECT_NE(guide.find("Suggested voice: " + std::string(sys.voice)), std::string::npos) << sys.key;
    auto theme = json::parse(std::string(named["theme.json"]));
    ASSERT_TRUE(theme) << sys.key;
    EXPECT_EQ((*theme)["name"], std::string(sys.name));
    // The exact number of top-level keys, so adding or removing a theme key means changing it
    // here.
    EXPECT_EQ(theme->size(), 17u);
    // tokens.css loads the theme's families from the web-font service, before any rule, with the
    // families and axis ranges of theme.json, as the generator writes the import.
    std::string import = "@import url(\"https://fonts.googleapis.com/css2?";
    // Families keep their order in theme.json, with spaces turned into plus signs. Leaving axis
    // ranges aside, "Geist" and "Geist Mono" give "family=Geist&family=Geist+Mono&display=swap".
    for (const Json& family : (*theme)["google_fonts"]) {
      std::string asked = family.get<std::string>();
      std::replace(asked.begin(), asked.end(), ' ', '+');
      import += "family=" + asked + "&";
    }
    import += "display=swap\");";
    const std::string tokens(named["tokens.css"]);
    const auto at = tokens.find(import);
    // Fatal, because `at` is used below as an erase position, and erasing at npos would throw.
    ASSERT_NE(at, std::string::npos) << sys.key << " tokens.css lacks " << import;
    // CSS ignores an import that follows ordinary style rules, so the fonts would not load from
    // further down.
    EXPECT_LT(at, tokens.find(":root")) << sys.key;
    // Otherwise pages take their stylesheets relative to the system's folder and load nothing remote.
    for (auto& [path, text] : named) {
      if (!path.ends_with(".html") && !path.ends_with(".css")) continue;
      std::string rest(text);
      // Cuts the one permitted import out of a copy, so that a second import in the same file is
      // still found. `at` is an offset into tokens.css and means nothing in other files.
      if (path == "tokens.css") rest.erase(at, import.size());
      for (const char* remote : {"src=\"http", "href=\"http", "url(http", "url(\"http", "@import"}) {
        EXPECT_EQ(rest.find(remote), std::string::npos) << sys.key << " " << path << " " << remote;
      }
    }
  }
}

TEST(BuiltinContent, TheThemesHoldTheTabulatedValues) {
  struct Row {
    const char* key;
    const char* band;
    const char* bg;
    const char* text;
    const char* accent;
    const char* accent2;
    const char* heading;
    double density;
    double radius;
    double scale;
    int weight;
    double tracking;
    bool upper;
  };
  const Row rows[] = {
      {"ledger", "light", "#edf0ee", "#13201c", "#1f4d43", "#4f6478", "Instrument Sans", 0.85, 4, 1.25, 600, -0.014, false},
      {"signal", "dark", "#131416", "#e7e6e3", "#ff5a1f", "#8ea3b5", "Geist", 0.95, 6, 1.25, 600, -0.035, true},
      {"harvest", "light", "#e6e9e1", "#1d2620", "#d9693a", "#2f4a3a", "Gloock", 1.15, 4, 1.333, 400, -0.012, true},
      {"gazette", "light", "#ebecee", "#111418", "#7a1f2b", "#22355a", "Bodoni Moda", 1.05, 2, 1.414, 400, -0.02, true},
      {"civic", "light", "#eef2f5", "#0b1b2b", "#1b3a5c", "#91a9c3", "Atkinson Hyperlegible Next", 1.2, 6, 1.25, 600, -0.018, false},
      {"poster", "light", "#d9dbda", "#0e0e0e", "#1e3fa8", "#0e0e0e", "Archivo", 1.1, 2, 1.5, 800, -0.03, true},
  };
  for (const auto& r : rows) {
    // Stays empty when the system has no theme.json, and the parse check below then stops the
    // test.
    std::string text;
    for (auto& f : builtin_system_files(r.key)) {
      if (f.path == "theme.json") text = f.text;
    }
    auto t = json::parse(text);
    ASSERT_TRUE(t) << r.key;
    EXPECT_EQ((*t)["band"], r.band) << r.key;
    // Colours are compared as strings, so "#EDF0EE" in a theme would not match "#edf0ee" in the
    // table.
    EXPECT_EQ((*t)["bg"], r.bg) << r.key;
    EXPECT_EQ((*t)["text"], r.text) << r.key;
    EXPECT_EQ((*t)["accent"], r.accent) << r.key;
    EXPECT_EQ((*t)["accent2"], r.accent2) << r.key;
    EXPECT_EQ((*t)["heading_font"], r.heading) << r.key;
    // Reading as double also accepts a whole number, so a radius written as 4 or 4.0 matches. The
    // comparison allows for tiny rounding differences.
    EXPECT_DOUBLE_EQ((*t)["density"].get<double>(), r.density) << r.key;
    EXPECT_DOUBLE_EQ((*t)["radius"].get<double>(), r.radius) << r.key;
    EXPECT_DOUBLE_EQ((*t)["scale"].get<double>(), r.scale) << r.key;
    EXPECT_EQ((*t)["heading_weight"].get<int>(), r.weight) << r.key;
    EXPECT_DOUBLE_EQ((*t)["heading_tracking"].get<double>(), r.tracking) << r.key;
    EXPECT_EQ((*t)["uppercase_labels"].get<bool>(), r.upper) << r.key;
  }
}
