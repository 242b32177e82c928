// The upload-name cleaner and the upload's file. The first byte splits the input: that many bytes
// (mod 64) of content, the rest the name the user gave. The project folder holds uploads/ with a
// file and a link that leads out of the project. Properties, for any name:
// - the cleaned parts are never empty, ".", ".." or hold a separator or control character, and
//   are valid UTF-8;
// - save_upload either fails with Error or answers a plain relative path under uploads/ (no
//   empty, "." or ".." component, no leading "/"): the folders of the name's parts and the file
//   name or its numbered form; the file there is a regular file inside uploads/ of the project
//   (links resolved) and holds the bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/error.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "pages/uploads.hpp"

namespace fs = std::filesystem;
namespace pages = morvane::pages;

namespace {

fs::path g_root;

fs::path project() { return g_root / "project"; }

void make_fixture() {
  fs::remove_all(project() / "uploads");
  fs::create_directories(project() / "uploads");
  std::ofstream(project() / "uploads" / "taken.png") << "old";
  fs::create_symlink(g_root / "outside", project() / "uploads" / "out");
}

bool plain_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(part[i]);
    if (c == '/' || c == '\\' || c < 32 || c == 127) return false;
    // U+0080 to U+009F, the second row of control characters.
    if (c == 0xc2 && i + 1 < part.size() && static_cast<unsigned char>(part[i + 1]) <= 0x9f) return false;
  }
  return morvane::text::is_valid_utf8(part);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where there is a tmpfs: each saved file is flushed to its disk (fsync).
  char pattern[] = "/dev/shm/morvane-upload-fuzz-XXXXXX";
  if (::access("/dev/shm", W_OK) != 0) std::strcpy(pattern, "/tmp/morvane-upload-fuzz-XXXXXX");
  g_root = ::mkdtemp(pattern);
  fs::create_directories(g_root / "outside");
  fs::create_directories(project());
  std::atexit([] { fs::remove_all(g_root); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t content_size = std::min<std::size_t>(data[0] % 64, size - 1);
  std::string_view bytes = fuzz::as_text(data + 1, content_size);
  std::string_view name = fuzz::as_text(data + 1 + content_size, size - 1 - content_size);

  std::vector<std::string> parts = pages::upload_name_parts(name);
  for (const auto& p : parts) FUZZ_CHECK(plain_part(p), p);

  make_fixture();
  std::string saved;
  try {
    saved = pages::save_upload(project(), name, bytes);
  } catch (const morvane::Error&) {
    return 0;
  }
  FUZZ_CHECK(!parts.empty(), saved);
  FUZZ_CHECK(saved.starts_with("uploads/"), saved);
  fs::path rel(saved);
  FUZZ_CHECK(rel.is_relative(), saved);
  std::size_t components = 0;
  for (const auto& c : rel) {
    FUZZ_CHECK(!c.empty() && c != "." && c != "..", saved);
    ++components;
  }
  FUZZ_CHECK(components == parts.size() + 1, saved);
  std::string folder = "uploads";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder += "/" + parts[i];
  FUZZ_CHECK(rel.parent_path() == fs::path(folder), saved + " not in " + folder);

  fs::path file = project() / rel;
  FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(file)), saved);
  fs::path real = fs::canonical(file);
  fs::path uploads = fs::canonical(project() / "uploads");
  auto [u, r] = std::mismatch(uploads.begin(), uploads.end(), real.begin(), real.end());
  FUZZ_CHECK(u == uploads.end(), real.string());
  std::ifstream in(file, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FUZZ_CHECK(written == bytes, saved);
  return 0;
}
