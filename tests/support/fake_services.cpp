/*
 * Creates a throwaway certificate authority with openssl, starts a node script that uses its
 * server certificate, and talks to that script over plain HTTP. The constructor gets the
 * certificates first, then learns both ports from the first line the script prints. The control
 * methods share one helper that opens a new connection per call and parses the JSON answer. The
 * destructor kills and reaps the script.
 */
#include "support/fake_services.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/support.hpp"

// POSIX leaves the declaration of environ to the program; it is passed on so that node inherits
// the whole environment.
extern char** environ;

namespace morvane::test {

namespace {

void must_run(const std::vector<std::string>& argv) {
  auto r = run_program(argv);
  if (r.exit_code != 0) throw std::runtime_error("test CA: " + argv[0] + " failed: " + r.err);
}

}  // namespace

const TestCa& test_ca() {
  // The static initializer runs once, even with several threads calling; if it throws, the next
  // call tries again. The folder is static as well, so the files outlive this function.
  static const TestCa ca = [] {
    static files::TempDir dir("morvane-test-ca-");
    auto d = dir.path();
    TestCa out{d / "ca.crt", d / "server.crt", d / "server.key"};
    auto ext = d / "server.ext";
    // The addresses a client may use must be listed here, since host name checks go by
    // subjectAltName; the IP entry covers URLs with 127.0.0.1. They come from an extension file
    // because the signing step below reads them from there, not from the request.
    files::write_file_atomic(ext,
                             "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:*.fake.test\n"
                             "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                             "extendedKeyUsage=serverAuth\n");
    // The order matters: the self-signed CA and its key come first, then the server's key and
    // request, and last the signature that needs all of them.
    must_run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", (d / "ca.key").string(), "-out", out.ca_cert.string(), "-days",
              "3", "-subj", "/CN=Morvane Test CA"});
    must_run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", out.server_key.string(), "-out", (d / "server.csr").string(),
              "-subj", "/CN=localhost"});
    must_run({"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA",
              out.ca_cert.string(), "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-out",
              out.server_cert.string(), "-days", "3", "-extfile", ext.string()});
    return out;
  }();
  return ca;
}

FakeServices::FakeServices() {
  const auto& ca = test_ca();
  std::string script = std::string(MORVANE_SOURCE_DIR) + "/tests/fakes/fake_services.js";
  std::vector<std::string> argv = {"node", script, "--cert", ca.server_cert.string(), "--key",
                                   ca.server_key.string()};
  // `in` feeds the script's stdin and `out` carries its stdout back. Both are close-on-exec, so
  // the child keeps only the copies made by dup2.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("fake services: pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "node", &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("fake services: node could not be started");
  }
  // Nothing is written to this end. It is held open so that the script's stdin reaches end of file
  // when this process ends, even if no destructor runs.
  stdin_fd_ = in[1];
  std::string line;
  // One deadline for the whole line: the time left is worked out anew before each poll, so output
  // that trickles in can't extend the 20 seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    // End of file here means the script closed its stdout before finishing the line; the parse
    // below then decides, and the error quotes what did arrive.
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // The line is a JSON object such as {"https":40443,"http":40080}. The pipe is already closed, so
  // the script can't count on stdout after this line.
  auto ports = json::parse(line.substr(0, line.find('\n')));
  if (!ports || !ports->contains("https")) {
    throw std::runtime_error("fake services did not start: " + line);
  }
  https_port_ = (*ports)["https"].get<int>();
  http_port_ = (*ports)["http"].get<int>();
}

FakeServices::~FakeServices() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // SIGKILL can't be caught, so this blocking wait ends soon; it keeps the child from staying a
    // zombie.
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

std::string FakeServices::https_base() const {
  return "https://127.0.0.1:" + std::to_string(https_port_);
}
std::string FakeServices::http_base() const {
  return "http://127.0.0.1:" + std::to_string(http_port_);
}

Json FakeServices::control(const std::string& method, const std::string& path,
                           const std::string& body) const {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(http_port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("fake services: control connection failed");
  }
  // "Connection: close" lets the end of the stream mark the end of the answer, so the reading loop
  // needs no length.
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  size_t sent = 0;
  while (sent < req.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process.
    ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string resp;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    resp.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto pos = resp.find("\r\n\r\n");
  // The status code isn't looked at and the body isn't de-chunked: each control route, including
  // script and reset, must answer with plain JSON or this throws.
  auto value = json::parse(pos == std::string::npos ? "" : resp.substr(pos + 4));
  if (!value) throw std::runtime_error("fake services: bad control answer");
  return *value;
}

void FakeServices::script(const Json& rules) { control("POST", "/__fake/script", json::compact(rules)); }
void FakeServices::reset() { control("POST", "/__fake/reset", ""); }
Json FakeServices::log() const { return control("GET", "/__fake/log", ""); }
// Control calls go to the plain HTTP port, so asking for the count opens no TLS connection itself.
int FakeServices::connections() const {
  return control("GET", "/__fake/stats", "")["connections"].get<int>();
}

}  // namespace morvane::test
