// The house plan holds: every #include between two areas of src/ is an arrow that the room table
// of docs/architecture.md allows, and the allowed arrows themselves form no loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(MORVANE_TEST_DIR).parent_path().parent_path();

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The room table: rows "| `area` | what it owns | `a`, `b` … |" between the two marker lines.
// An area whose third cell is "—" may include only its own headers.
std::map<std::string, std::set<std::string>> read_room_table() {
  std::istringstream doc(read_file(kRoot / "docs/architecture.md"));
  std::map<std::string, std::set<std::string>> rooms;
  static const std::regex row(R"(^\|\s*`([a-z_]+)`\s*\|[^|]*\|([^|]*)\|)");
  static const std::regex name("`([a-z_]+)`");
  bool inside = false;
  for (std::string line; std::getline(doc, line);) {
    if (line.find("<!-- rooms -->") != std::string::npos) inside = true;
    if (line.find("<!-- /rooms -->") != std::string::npos) break;
    std::smatch m;
    if (!inside || !std::regex_search(line, m, row)) continue;
    auto& allowed = rooms[m[1].str()];
    std::string cell = m[2].str();
    for (std::sregex_iterator it(cell.begin(), cell.end(), name), end; it != end; ++it) {
      allowed.insert((*it)[1].str());
    }
  }
  return rooms;
}

// The area of a source file: its first folder below src/ ("app" for src/main.cpp).
std::string area_of(const fs::path& relative) {
  auto first = *relative.begin();
  if (relative.has_parent_path()) return first.string();
  return "app";
}

struct Arrow {
  std::string file;
  std::string from;
  std::string to;
};

std::vector<Arrow> include_arrows(const std::set<std::string>& folders) {
  std::vector<Arrow> out;
  static const std::regex include(R"(^\s*#\s*include\s*"([a-z_]+)/)");
  for (const auto& entry : fs::recursive_directory_iterator(kRoot / "src")) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".hpp") continue;
    auto relative = fs::relative(entry.path(), kRoot / "src");
    std::string from = area_of(relative);
    std::istringstream text(read_file(entry.path()));
    for (std::string line; std::getline(text, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      std::string to = m[1].str();
      if (to == from || !folders.count(to)) continue;
      out.push_back({"src/" + relative.string(), from, to});
    }
  }
  return out;
}

std::set<std::string> source_folders() {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(kRoot / "src")) {
    if (entry.is_directory()) out.insert(entry.path().filename().string());
  }
  return out;
}

TEST(HousePlan, EveryAreaOfTheSourceTreeHasARoom) {
  auto rooms = read_room_table();
  ASSERT_FALSE(rooms.empty()) << "no room table in docs/architecture.md";
  for (const auto& folder : source_folders()) {
    EXPECT_TRUE(rooms.count(folder)) << "src/" << folder << "/ has no row in docs/architecture.md";
  }
}

TEST(HousePlan, EveryIncludeBetweenAreasIsAnAllowedArrow) {
  auto rooms = read_room_table();
  std::set<std::string> reported;
  for (const auto& arrow : include_arrows(source_folders())) {
    auto it = rooms.find(arrow.from);
    bool allowed = it != rooms.end() && it->second.count(arrow.to);
    if (!allowed && reported.insert(arrow.file + arrow.to).second) {
      ADD_FAILURE() << arrow.file << ": " << arrow.from << " -> " << arrow.to
                    << " is not an arrow that docs/architecture.md allows";
    }
  }
}

TEST(HousePlan, TheAllowedArrowsFormNoLoop) {
  auto rooms = read_room_table();
  // Depth-first search with the path kept, so a loop is named room by room.
  std::map<std::string, int> mark;  // 0 new, 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& room) {
    mark[room] = 1;
    path.push_back(room);
    for (const auto& next : rooms[room]) {
      if (next == room) continue;
      if (mark[next] == 1) {
        std::string loop;
        auto start = std::find(path.begin(), path.end(), next);
        for (auto p = start; p != path.end(); ++p) loop += *p + " -> ";
        ADD_FAILURE() << "the room table allows a loop: " << loop << next;
      } else if (mark[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    mark[room] = 2;
  };
  for (const auto& [room, allowed] : rooms) {
    if (mark[room] == 0) visit(room);
  }
}

}  // namespace
