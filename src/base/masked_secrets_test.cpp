#include "base/masked_secrets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"

namespace base {
namespace {

TEST(MaskedSecretsTest, EveryFormOfARegisteredValueIsMasked) {
  const SecretScope scope({"s3cr\"et<&>'x", "hunter22", "hunter2", "abc"});
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"as it is", "key s3cr\"et<&>'x here", "key <redacted> here"},
      {"inside a JSON string", R"({"message": "bad key s3cr\"et<&>'x"})",
       R"({"message": "bad key <redacted>"})"},
      {"in HTML", "<p>s3cr&quot;et&lt;&amp;&gt;&#39;x</p>", "<p><redacted></p>"},
      {"in HTML, hex apostrophe", "<p>s3cr&quot;et&lt;&amp;&gt;&#x27;x</p>", "<p><redacted></p>"},
      {"the longest of two that overlap", "pw=hunter22;", "pw=<redacted>;"},
      {"twice and at both ends", "hunter2 and hunter2", "<redacted> and <redacted>"},
      {"a value too short to tell from text", "abc abc", "abc abc"},
      {"nothing to mask", "plain line", "plain line"},
      {"a prefix of a secret", "hunter", "hunter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MaskSecrets(c.text), c.want);
  }
}

TEST(MaskedSecretsTest, AValueStaysMaskedUntilTheLastScopeHoldingItEnds) {
  auto first = std::make_unique<SecretScope>(std::vector<std::string>{"shared-secret", "first-only"});
  auto second = std::make_unique<SecretScope>(std::vector<std::string>{"shared-secret"});
  EXPECT_EQ(MaskSecrets("shared-secret first-only"), "<redacted> <redacted>");
  first.reset();
  EXPECT_EQ(MaskSecrets("shared-secret first-only"), "<redacted> first-only");
  second.reset();
  EXPECT_EQ(MaskSecrets("shared-secret first-only"), "shared-secret first-only");
}

// A call registers the sensitive strings of its state as a source: read when
// a line is masked, not when the call begins.
TEST(MaskedSecretsTest, ASourceIsReadOnlyWhenALineIsMasked) {
  const std::vector<std::string> held = {"abc", "source-secret-1", "source-secret-2"};
  int visits = 0;
  auto source = [&](const SecretVisitor& visit) {
    ++visits;
    for (const std::string& secret : held) {
      if (!visit(secret)) return;
    }
  };
  {
    const SecretScope scope{SecretSource(source)};
    const int at_registration = visits;
    EXPECT_LE(at_registration, 1);  // at most a look for a secret long enough
    EXPECT_TRUE(HasMaskedSecrets());
    EXPECT_EQ(MaskSecrets("source-secret-2 and source-secret-1, abc"),
              "<redacted> and <redacted>, abc");
    EXPECT_EQ(MaskSecrets("again source-secret-1"), "again <redacted>");
    EXPECT_EQ(visits, at_registration + 1);  // the matcher is kept until the secrets change
  }
  EXPECT_FALSE(HasMaskedSecrets());
  EXPECT_EQ(MaskSecrets("source-secret-1"), "source-secret-1");

  // A source with nothing long enough to mask registers nothing.
  const SecretScope short_only{SecretSource([](const SecretVisitor& visit) { visit("abc"); })};
  EXPECT_FALSE(HasMaskedSecrets());
}

TEST(MaskedSecretsTest, TheLoggerMasksWhatItWrites) {
  std::string written;
  SetLogCapture([&written](std::string_view line) { written = line; });
  {
    const SecretScope scope({"api-key-123"});
    Log("[DEBUG] answer: {\"id\": \"invalid\", \"message\": \"key api-key-123 refused\"}");
  }
  SetLogCapture(nullptr);
  EXPECT_EQ(written.find("api-key-123"), std::string::npos) << written;
  EXPECT_NE(written.find("key <redacted> refused"), std::string::npos) << written;
}

}  // namespace
}  // namespace base
