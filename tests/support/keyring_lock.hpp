// Tests that write the shared test keyring's entries of the real provider ids take this lock
// (an flock held to the end of the test process), so that test processes running in parallel do
// not change each other's entries. The lock file is the one scripts/with-keyring.sh names for its
// keyring (MORVANE_TEST_KEYRING_LOCK), else one in /tmp.
#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace morvane::test {

inline void hold_keyring_lock() {
  static int fd = [] {
    const char* path = std::getenv("MORVANE_TEST_KEYRING_LOCK");
    if (path == nullptr || *path == '\0') path = "/tmp/morvane-test-keyring.lock";
    int f = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (f >= 0) ::flock(f, LOCK_EX);
    return f;
  }();
  (void) fd;
}

}  // namespace morvane::test
