// A table of raw requests to one server and the answers each must get: the status and the body,
// and no content type on a refusal (a refused request names nothing of what it asked for).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/http_client.hpp"

namespace morvane::test {

struct RawRequestCase {
  std::string what;
  std::string request;  // the raw request bytes
  int status;
  std::string body;
};

inline void expect_raw_answers(std::uint16_t port, const std::vector<RawRequestCase>& cases) {
  for (const auto& c : cases) {
    auto a = http_exchange(port, c.request);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
    if (c.status != 200) EXPECT_FALSE(a.header("content-type")) << c.what;
  }
}

}  // namespace morvane::test
