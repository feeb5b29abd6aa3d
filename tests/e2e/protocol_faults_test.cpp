// The real binary against input it cannot use and failures whose texts it does
// not control: every answer is an error diagnostic the host can decode, the
// state the host holds is kept, and the process goes on serving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/codec.h"
#include "support/fake_platform.h"
#include "support/provider_fixture.h"
#include "support/sanitizers.h"
#include "support/step_runner.h"

namespace {

namespace pb = qvplugin5;
using framework::Type;
using framework::Value;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::SizeIs;
using testsupport::ErrorSummaries;
using testsupport::FromProto;
using testsupport::Host;
using testsupport::StepRunner;

// JSON arrays nested `levels` deep: 180 KB at 90,000 levels.
std::string NestedArrays(size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// The peak resident size of a process so far (Linux's VmHWM), in KiB.
long PeakRSSKiB(pid_t pid) { return testsupport::ProcessStatusNumber(pid, "VmHWM:"); }

// Under the address sanitizer the binary's memory is mostly the sanitizer's
// own (red zones, a quarantine of freed blocks): peaks mean nothing there.
constexpr bool kPeaksMeanSomething = !testsupport::kAddressSanitizer;

class ProtocolFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(provider_.Start(platform_)); }
  void TearDown() override { EXPECT_TRUE(provider_.StopAndScanForSecrets()); }

  Host& host() { return provider_.host(); }
  const Type& AppType() { return host().ResourceSchema("stratova_app")->type; }
  Value App(std::map<std::string, Value> attributes) {
    return Value::Object(AppType(), std::move(attributes));
  }
  std::string NewApp() {
    return framework::EncodeMsgpack(
        App({{"name", Value::String("deep")}, {"region", Value::String("us")}}));
  }
  std::string Null() { return framework::EncodeMsgpack(Value::Null(AppType())); }

  pb::PlanResourceChange::Response Plan(const std::string& prior, const std::string& proposed,
                                        const std::string& config,
                                        const std::string& prior_private = "") {
    pb::PlanResourceChange::Request request;
    request.set_type_name("stratova_app");
    request.mutable_prior_state()->set_msgpack(prior);
    request.mutable_proposed_new_state()->set_msgpack(proposed);
    request.mutable_config()->set_msgpack(config);
    request.set_prior_private(prior_private);
    pb::PlanResourceChange::Response response;
    grpc::Status status =
        host().stub().PlanResourceChange(Host::Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  }

  bool StillServing() {
    pb::GetProviderSchema::Request request;
    pb::GetProviderSchema::Response response;
    return host().stub().GetSchema(Host::Context().get(), request, &response).ok();
  }

  fake::FakePlatform platform_;
  testsupport::ConfiguredProvider provider_;
};

// Every JSON input gets the MessagePack decoder's depth bound; private data
// this deep used to crash the process in the apply.
TEST_F(ProtocolFaultsTest, TooDeepPrivateDataAndRawStatesAreRefused) {
  const std::string deep = NestedArrays(90000);
  const std::string kTooDeep = "private data: value nested deeper than 64 levels";
  struct Case {
    const char* name;
    std::function<framework::Diagnostics()> call;
    std::string want;
  };
  const Case cases[] = {
      {"apply",
       [&] {
         auto plan = Plan(Null(), NewApp(), NewApp());
         pb::ApplyResourceChange::Request request;
         request.set_type_name("stratova_app");
         request.mutable_prior_state()->set_msgpack(Null());
         *request.mutable_planned_state() = plan.planned_state();
         request.mutable_config()->set_msgpack(NewApp());
         request.set_planned_private(deep);
         pb::ApplyResourceChange::Response response;
         EXPECT_TRUE(
             host().stub().ApplyResourceChange(Host::Context().get(), request, &response).ok());
         EXPECT_EQ(response.new_state().msgpack(), Null());  // the prior state, unchanged
         return FromProto(response.diagnostics());
       },
       kTooDeep},
      {"plan", [&] { return FromProto(Plan(Null(), NewApp(), NewApp(), deep).diagnostics()); },
       kTooDeep},
      {"read",
       [&] {
         auto state = App({{"id", Value::String("deep")}, {"name", Value::String("deep")}});
         auto read = testsupport::ReadResource(host(), "stratova_app", state, deep);
         EXPECT_TRUE(read.ok());
         return read.ok() ? read->diagnostics : framework::Diagnostics{};
       },
       kTooDeep},
      {"upgrade of a raw state",
       [&] {
         pb::UpgradeResourceState::Request request;
         request.set_type_name("stratova_app");
         request.mutable_raw_state()->set_json(R"({"id": "deep", "buildpacks": )" + deep + "}");
         pb::UpgradeResourceState::Response response;
         EXPECT_TRUE(
             host().stub().UpgradeResourceState(Host::Context().get(), request, &response).ok());
         EXPECT_FALSE(response.has_upgraded_state());
         return FromProto(response.diagnostics());
       },
       "json: value nested deeper than 64 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ErrorSummaries(c.call()), ElementsAre(c.want));
    ASSERT_TRUE(StillServing());
  }
  EXPECT_TRUE(platform_.RequestsTo("POST", "/apps").empty());
}

// The plan is computed from the configuration, but a proposed new state that
// does not decode is refused all the same.
TEST_F(ProtocolFaultsTest, AnUndecodableProposedStateFailsThePlan) {
  const std::string valid = NewApp();
  struct Case {
    const char* name;
    std::string proposed;
    std::string want;
  };
  const Case cases[] = {
      {"truncated", valid.substr(0, valid.size() - 1), "msgpack: unexpected end of input"},
      {"trailing bytes", valid + "\xc0", "msgpack: 1 unexpected bytes after the value"},
      {"not an object", "\xa1x", "an object is required"},
      {"an attribute the type lacks", "\x81\xa4nope\xc0", "unsupported attribute \"nope\""},
      {"a wrong element",
       framework::EncodeMsgpack(
           Value::ObjectOf({{"buildpacks", Value::List(Type::Bool(), {Value::Bool(true)})}})),
       "a string is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = Plan(Null(), c.proposed, valid);
    EXPECT_THAT(ErrorSummaries(FromProto(plan.diagnostics())), ElementsAre(c.want));
    EXPECT_FALSE(plan.has_planned_state());
  }
}

// One invalid byte in a diagnostic would make the whole answer undecodable
// for the host, state included: such bytes are replaced.
TEST_F(ProtocolFaultsTest, DiagnosticTextsAreValidUTF8) {
  fake::Fault bad_gateway;
  bad_gateway.method = "PATCH";
  bad_gateway.path_prefix = "/apps/utf8/config-vars";
  bad_gateway.reply.status = 502;
  bad_gateway.reply.content_type = "text/html";
  bad_gateway.reply.body = "<html>bad gateway</html>";
  bad_gateway.reply.reason = "Bad\xff Gateway";
  platform_.AddFault(bad_gateway);
  StepRunner app(host(), "stratova_app");
  ASSERT_TRUE(app.Apply({.config = R"({"name": "utf8", "region": "us", "config_vars": {"A": "1"}})",
                         .expect_error = "502 Bad"}));
  EXPECT_THAT(ErrorSummaries(app.diagnostics()),
              ElementsAre("Error updating config vars: Patch " + platform_.URL() +
                          "/apps/utf8/config-vars: encountered an error : 502 Bad\uFFFD Gateway"));
  EXPECT_EQ(app.Id(), "utf8");  // the created app stays recorded

  // The JSON parser's message quotes the byte it stopped at.
  auto read = testsupport::ReadResource(host(), "stratova_app", app.state(), "\xff");
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("private data: [json.exception.parse_error.101] parse error at line 1, "
                          "column 1: syntax error while parsing value - invalid literal; last "
                          "read: '\uFFFD'"));
  ASSERT_TRUE(app.Destroy());
}

// A nil is one byte of MessagePack: a list of millions of them must not cost
// a hundred bytes each. Before, this validation raised the peak by 550 MB.
TEST_F(ProtocolFaultsTest, MillionsOfNullElementsCostLittleMemory) {
  const pid_t pid = provider_.process().pid();
  auto nils = [this](size_t n) {
    return framework::EncodeMsgpack(
        App({{"name", Value::String("nils")},
             {"region", Value::String("us")},
             {"buildpacks",
              Value::List(Type::String(), std::vector<Value>(n, Value::Null(Type::String())))}}));
  };
  {
    const std::string config = nils(3900000);
    pb::ValidateResourceTypeConfig::Request request;
    request.set_type_name("stratova_app");
    request.mutable_config()->set_msgpack(config);
    pb::ValidateResourceTypeConfig::Response response;
    const long before = PeakRSSKiB(pid);
    ASSERT_TRUE(
        host().stub().ValidateResourceTypeConfig(Host::Context().get(), request, &response).ok());
    const long grown = PeakRSSKiB(pid) - before;
    EXPECT_EQ(response.diagnostics_size(), 0);
    // A pointer for each nil (16 bytes), and the message's own copies.
    if (kPeaksMeanSomething) {
      EXPECT_LT(grown * 1024, 32 * static_cast<long>(config.size())) << grown << " KiB";
    }
  }
  {
    // Configuration and proposed state of a plan together fill one message.
    const std::string config = nils(1900000);
    const long before = PeakRSSKiB(pid);
    auto plan = Plan(Null(), config, config);
    const long grown = PeakRSSKiB(pid) - before;
    const framework::Diagnostics diagnostics = FromProto(plan.diagnostics());
    EXPECT_THAT(diagnostics, SizeIs(100));  // the first hundred of the nulls
    EXPECT_THAT(ErrorSummaries(diagnostics), Each(std::string("Null value found in list")));
    if (kPeaksMeanSomething) {
      EXPECT_LT(grown * 1024, 32 * static_cast<long>(2 * config.size())) << grown << " KiB";
    }
  }
}

}  // namespace
