/*
 * Checks how the names of uploaded files become paths under a project's uploads/ folder, which
 * names count as secret, and how a whole folder is copied in. Tests that touch the disk work in a
 * temporary directory and compare the returned relative path with what is really there. Calls
 * within a test build on each other: a name taken by an earlier save decides the number the next
 * one gets, so their order matters.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "core/error.hpp"
#include "core/files.hpp"
#include "pages/uploads.hpp"

namespace morvane::pages {
namespace {

namespace fs = std::filesystem;

// Turns a refusal into its message so that it can be compared in one line. A call that doesn't
// throw gives "succeeded", which no test expects; an exception of another type passes through and
// fails the test.
std::string upload_failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return error_text(e);
  }
  return "succeeded";
}

TEST(UploadNames, PartsAndCleaning) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;
  } cases[] = {
      {"a/b/c.png", {"a", "b", "c.png"}},
      {"..\\x.png", {"x.png"}},
      {"C:\\Users\\me\\photo.png", {"Users", "me", "photo.png"}},
      {"\\\\server\\share\\photo.png", {"photo.png"}},
      {"/abs//./x", {"abs", "x"}},
      {"", {}},
      {".", {}},
      {"..", {}},
      {"/", {}},
      {"tab\there.png", {"tab_here.png"}},
      {"del\x7f\xc2\x85.png", {"del__.png"}},
      {"space and \xc3\xa9.png", {"space and \xc3\xa9.png"}},
      {"bad\xff.png", {"bad\xef\xbf\xbd.png"}},
  };
  // Parts that could lead out of the folder are dropped, not refused: "." and ".." vanish, as do a
  // drive letter and the server and share of a network path. A control character becomes one
  // underscore even when it takes two bytes, as U+0085 (c2 85) does, so "del" followed by 7f c2 85
  // ends in two underscores.
  for (const auto& c : cases) EXPECT_EQ(upload_name_parts(c.name), c.parts) << c.name;
}

TEST(SaveUpload, FreeNamesFoldersAndRefusals) {
  files::TempDir dir;
  const fs::path project = dir.path();
  EXPECT_EQ(save_upload(project, "photo.png", "one"), "uploads/photo.png");
  EXPECT_EQ(save_upload(project, "photo.png", "two"), "uploads/photo-2.png");
  EXPECT_EQ(save_upload(project, "photo.png", "three"), "uploads/photo-3.png");
  EXPECT_EQ(files::read_whole_file(project / "uploads" / "photo.png"), "one");
  EXPECT_EQ(save_upload(project, ".gitignore", ""), "uploads/.gitignore");
  // A leading dot starts no extension, so the number goes at the end here; of archive.tar.gz only
  // .gz counts as one.
  EXPECT_EQ(save_upload(project, ".gitignore", ""), "uploads/.gitignore-2");
  EXPECT_EQ(save_upload(project, "archive.tar.gz", ""), "uploads/archive.tar.gz");
  EXPECT_EQ(save_upload(project, "archive.tar.gz", ""), "uploads/archive.tar-2.gz");
  EXPECT_EQ(save_upload(project, "README", ""), "uploads/README");
  EXPECT_EQ(save_upload(project, "README", ""), "uploads/README-2");
  EXPECT_EQ(save_upload(project, "a/b/c.png", "x"), "uploads/a/b/c.png");
  EXPECT_EQ(save_upload(project, ".env", "SECRET=1"), "uploads/.env");
  EXPECT_EQ(files::read_whole_file(project / "uploads" / "a" / "b" / "c.png"), "x");
  // These are names that upload_name_parts turns into an empty list, so nothing is left to name a
  // file by.
  for (const char* empty : {"", ".", "..", "/"}) {
    EXPECT_EQ(upload_failure([&] { save_upload(project, empty, "x"); }), "empty file name") << empty;
  }
  fs::create_directory_symlink(dir.path().parent_path(), project / "uploads" / "out");
  EXPECT_EQ(upload_failure([&] { save_upload(project, "out/x.png", "x"); }),
            "couldn't open uploads/out: it is a link");
  // A dangling link in uploads/ is never written through.
  fs::create_symlink(dir.path() / "elsewhere", project / "uploads" / "logo.svg");
  EXPECT_EQ(save_upload(project, "logo.svg", "<svg/>"), "uploads/logo-2.svg");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

TEST(SecretNames, Rule) {
  for (const char* secret : {".env", ".env.local", ".envrc", ".ENV", ".npmrc", "id_rsa", "ID_RSA",
                             "Credentials", "server.KEY", "a.pem", "x.p12", "y.pfx", "k.keystore", "j.jks",
                             ".git-credentials"}) {
    EXPECT_TRUE(is_secret_file_name(secret)) << secret;
  }
  for (const char* plain : {"", "env", "key", "index.html", "credentials.txt", "id_rsa.pub"}) {
    EXPECT_FALSE(is_secret_file_name(plain)) << plain;
  }
}

// Opening a FIFO for reading normally waits until a writer comes, and none does here, so a copy
// that opened the pipes that way would hang this test rather than fail it.
TEST(AttachFolder, SpecialFilesAreLeftOutAndNeverBlock) {
  files::TempDir dir;
  const fs::path src = dir.path() / "Brand";
  fs::create_directories(src / "deep");
  files::write_file_atomic(src / "index.html", "<p>x</p>");
  ::chmod((src / "index.html").c_str(), 0640);
  files::write_file_atomic(src / "deep" / "a.txt", "a");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((src / "deep" / "pipe.png").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (src / "s.sock").string();
  // sun_path is a small fixed array, so the length is checked before strcpy, with room for the
  // closing zero.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_symlink("/dev/null", src / "null");
  const fs::path project = dir.path() / "site";
  fs::create_directories(project);
  EXPECT_EQ(copy_attached_folder(project, src.string()).path, "uploads/Brand/");
  ::close(sock);
  std::vector<std::string> copied;
  for (auto& e : fs::recursive_directory_iterator(project / "uploads" / "Brand")) {
    copied.push_back(e.path().lexically_relative(project / "uploads" / "Brand").string());
  }
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{"deep", "deep/a.txt", "index.html"}));
  struct stat st {};
  ::stat((project / "uploads" / "Brand" / "index.html").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A taken name is never merged into.
  fs::create_directories(project / "uploads" / "Brand-2");
  // Brand is taken by the first copy and Brand-2 by the empty folder just made, so Brand-3 is the
  // first free name.
  EXPECT_EQ(copy_attached_folder(project, src.string()).path, "uploads/Brand-3/");
  EXPECT_EQ(upload_failure([&] { copy_attached_folder(project, (src / "pipe").string()); }),
            (src / "pipe").string() + " isn't a folder");
}

}  // namespace
}  // namespace morvane::pages
