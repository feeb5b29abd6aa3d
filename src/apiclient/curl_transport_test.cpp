// The libcurl transport on its own against the fake platform's HTTP server.
#include "apiclient/curl_transport.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace apiclient {
namespace {

TEST(CurlTransport, AnswersLargerThanTheBoundAreRefused) {
  struct Case {
    std::string name;
    size_t body_size;
    int status;
    bool refused;
  } cases[] = {
      {"exactly the bound", 1024, 200, false},
      {"one byte more", 1025, 200, true},
      {"an error answer one byte more", 1025, 500, true},
      {"far more", 1 << 20, 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakePlatform platform;
    fake::Fault big;
    big.reply.status = c.status;
    big.reply.body = std::string(c.body_size, 'x');
    platform.AddFault(big);
    auto transport = NewCurlTransport({.MaxAnswerBytes = 1024});
    auto answer = transport->RoundTrip({.Method = "GET", .URL = platform.URL() + "/account"});
    if (c.refused) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().message(),
                "the answer is larger than 1024 bytes, the most the client accepts");
    } else {
      ASSERT_TRUE(answer.ok()) << answer.error().message();
      EXPECT_EQ(answer->Body.size(), c.body_size);
    }
  }
}

}  // namespace
}  // namespace apiclient
