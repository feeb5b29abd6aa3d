#include "stratova/helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/resource_data.h"
#include "stratova/config.h"
#include "support/fake_dependencies.h"
#include "support/fake_log.h"
#include "support/fake_platform.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::Value;
using ::testing::ElementsAre;

// Splitting and joining must be inverse: each ID is rebuilt from its parts and compared with the
// input, which holds because a further colon stays in the second part.
TEST(CompositeID, SplitsAtTheFirstColonOnly) {
  struct Case {
    std::string id, first, second;
  };
  const Case cases[] = {
      {"my-app:preboot", "my-app", "preboot"},
      {"team:user@example.com:extra", "team", "user@example.com:extra"},
      {":x", "", "x"},
      {"x:", "x", ""},
      {":", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto parts = parseCompositeID(c.id);
    ASSERT_TRUE(parts.ok()) << parts.error().message();
    EXPECT_EQ(parts->first, c.first);
    EXPECT_EQ(parts->second, c.second);
    EXPECT_EQ(buildCompositeID(parts->first, parts->second), c.id);
  }
  // An empty ID has no colon either, so it fails, whereas ":" is accepted with two empty parts.
  for (const std::string id : {"", "no-colon"}) {
    auto parts = parseCompositeID(id);
    ASSERT_FALSE(parts.ok());
    EXPECT_EQ(parts.error().message(),
              "error: Import composite ID requires two parts separated by colon, eg x:y");
  }
}

TEST(Getters, ReadTheAttributeWhenNonEmptyAndLogIt) {
  auto schema = std::make_shared<framework::Schema>(framework::Schema{
      {"app", Attribute::String().Optional()},
      {"app_id", Attribute::String().Optional()},
      {"email", Attribute::String().Optional()},
  });
  struct Case {
    const char* name;
    Value value;  // of all three attributes
    std::string want;
    bool logs;
  };
  const Case cases[] = {
      {"set", Value::String("x-1"), "x-1", true},
      {"empty", Value::String(""), "", false},
      {"null", Value::Null(framework::Type::String()), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value config = Value::Object(schema->ImpliedType(),
                                       {{"app", c.value}, {"app_id", c.value}, {"email", c.value}});
    framework::ResourceData d(schema, Value::Null(schema->ImpliedType()), config);
    fake::LogCapture log;
    EXPECT_EQ(getAppName(d), c.want);
    EXPECT_EQ(getAppId(d), c.want);
    EXPECT_EQ(getEmail(d), c.want);
    if (c.logs) {
      EXPECT_THAT(log.Lines(), ElementsAre("[DEBUG] App name: x-1", "[DEBUG] App id name: x-1",
                                           "[DEBUG] Email: x-1"));
    } else {
      EXPECT_TRUE(log.Lines().empty());
    }
  }
  // On a type without the attribute the getter is a fault of its caller,
  // never a silent "".
  auto other =
      std::make_shared<framework::Schema>(framework::Schema{{"name", Attribute::String()}});
  framework::ResourceData d(other, Value::Null(other->ImpliedType()));
  fake::LogCapture log;
  EXPECT_DEBUG_DEATH((void)getAppName(d), "read of a key the schema does not have");
#ifdef NDEBUG
  EXPECT_THAT(log.Lines(), ElementsAre("[ERROR] GetOk of a key the schema does not have: invalid "
                                       "attribute key \"app\""));
#endif
}

TEST(DoesStratovaAppExist, AnyFailureBecomesOneMessageAndTheCauseIsLogged) {
  fake::FakePlatform platform;
  const std::string id = platform.CreateApp("here");
  testsupport::FakeDependencies deps;
  Config config = NewConfig(deps.get());
  config.URL = platform.URL();
  config.initializeAPI();

  // The lookup is by name but the record carries the platform's ID, which shows that the app
  // itself came back.
  auto found = doesStratovaAppExist("here", *config.Api);
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(found->ID, id);

  // Set up after the successful lookup, which would otherwise use up the single failure. The
  // "missing" case asks for another path, so the fault is still there for "here".
  platform.FailOnce("GET", "/apps/here", 401, "unauthorized", "Invalid credentials provided.");
  for (const std::string name : {"missing", "here"}) {
    SCOPED_TRACE(name);
    fake::LogCapture log;
    auto result = doesStratovaAppExist(name, *config.Api);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "[ERROR] Your app does not exist");
    // The platform's error is not wrapped in the returned one, so callers cannot tell a missing
    // app from refused credentials; the log line is where the cause can be found.
    EXPECT_EQ(result.error().As<apiclient::Error>(), nullptr);
    const std::string cause =
        name == "missing" ? "Couldn't find that app." : "Invalid credentials provided.";
    EXPECT_THAT(log.Lines(), ElementsAre("Get " + platform.URL() + "/apps/" + name + ": " + cause));
  }
}

}  // namespace
}  // namespace stratova

namespace stratova {
namespace {

TEST(SleepPostCreateDelay, SleepsTheWholeDelayOnTheConfigsClockWithoutOverflow) {
  using std::chrono::seconds;
  struct Case {
    int64_t delay;
    std::vector<base::Duration> want;
  };
  // The longest part is the 64-bit nanosecond maximum in whole seconds, 9,223,372,036. Two of them
  // make 18,446,744,072, which leaves 1,553,255,928 of the 20,000,000,000.
  const Case cases[] = {
      {0, {}},
      {-3, {}},
      {5, {seconds(5)}},
      // Beyond the 292 years one sleep of the clock can hold: in parts.
      {20'000'000'000, {seconds(9'223'372'036), seconds(9'223'372'036), seconds(1'553'255'928)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    // A fresh clock per case, so Sleeps() lists the sleeps of this delay alone.
    testsupport::FakeDependencies deps;
    const Config config = NewConfig(deps.get());
    sleepPostCreateDelay(config, c.delay);
    EXPECT_EQ(deps.clock.Sleeps(), c.want);
  }
}

}  // namespace
}  // namespace stratova
