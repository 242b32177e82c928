// Tests that write the shared test keyring's entries of the real provider ids take this lock
// (an flock held to the end of the test process), so that test processes running in parallel do
// not change each other's entries.
#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace morvane::test {

inline void hold_keyring_lock() {
  static int fd = [] {
    int f = ::open("/tmp/morvane-test-keyring.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (f >= 0) ::flock(f, LOCK_EX);
    return f;
  }();
  (void) fd;
}

}  // namespace morvane::test
