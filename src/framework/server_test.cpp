// The protocol calls through Server, with test-only provider definitions: a
// "thing" kept in an in-memory store, and a few types that exercise the edges.
#include "framework/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "base/log.h"
#include "base/mutex.h"
#include "framework/codec.h"
#include "framework/resource_data.h"
#include "framework/validators.h"
#include "support/fake_log.h"

namespace framework {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One record of the in-memory platform. The create operation fills it positionally as {name,
// region, size}, so reordering these fields would silently swap values. Since uuid and vars are
// not kept here, a read leaves whatever the state already holds for them.
struct Stored {
  std::string name, region, size;
};

// What the operations of the test types share: the configured record.
struct TestConfig {
  std::string url;
  int64_t delay = 0;
  mutable base::Mutex mu;
  mutable std::map<std::string, Stored> things QV_GUARDED_BY(mu);  // by id
  mutable std::vector<std::string> calls QV_GUARDED_BY(mu);
  void Call(const std::string& c) const {
    base::MutexLock lock(mu);
    calls.push_back(c);
  }
};

// Dereferences without a check, so the server must have been configured first: the provider's
// configure function is what puts a TestConfig into the Meta.
const TestConfig& Cfg(const Meta& meta) { return *meta.As<TestConfig>(); }

Resource MakeThing() {
  Resource r;
  r.schema = Schema{
      {"name", Attribute::String().Required()},
      {"region", Attribute::String().Required().ForcesReplacement()},
      {"size", Attribute::String().Optional()},
      {"uuid", Attribute::String().Computed()},
      {"vars", Attribute::Map(Attribute::String()).Optional().Computed()},
  };
  r.schema_version = 1;
  r.create = [](ResourceData& d, const Meta& m) -> base::Error {
    const TestConfig& c = Cfg(m);
    c.Call("create");
    std::string name = d.GetString("name");
    if (name == "fail-before-id") return base::Error::New("create refused");
    d.SetId("thing-" + name);
    {
      base::MutexLock lock(c.mu);
      c.things[d.Id()] = {name, d.GetString("region"), d.GetString("size")};
    }
    if (name == "fail-after-id") return base::Error::New("post-create step failed");
    if (name == "throw-after-id") throw std::runtime_error("connection lost");
    (void)d.Set("uuid", "u-" + name);
    (void)d.Set("vars", std::map<std::string, std::string>{});
    return base::Error();
  };
  r.read = [](ResourceData& d, const Meta& m) -> base::Error {
    const TestConfig& c = Cfg(m);
    c.Call("read");
    base::MutexLock lock(c.mu);
    auto it = c.things.find(d.Id());
    if (it == c.things.end()) {
      d.SetId("");
      return base::Error();
    }
    if (it->second.name == "unreadable") return base::Error::New("Error retrieving thing: boom");
    (void)d.Set("name", it->second.name);
    (void)d.Set("region", it->second.region);
    (void)d.Set("size", it->second.size);
    return base::Error();
  };
  r.update = [](ResourceData& d, const Meta& m) -> base::Error {
    const TestConfig& c = Cfg(m);
    c.Call("update");
    if (d.GetString("size") == "NONE") return base::Error::New("no such size");
    if (d.GetString("size") == "XL") {
      // As a rename that the platform carried out before a later step failed.
      d.SetId("thing-moved");
      (void)d.Set("uuid", "u-moved");
      return base::Error::New("size XL refused");
    }
    d.Partial(true);
    if (d.HasChange("name")) {
      base::MutexLock lock(c.mu);
      c.things[d.Id()].name = d.GetString("name");
    }
    d.SetPartial("name");
    if (d.GetString("size") == "BAD") return base::Error::New("size refused");
    d.Partial(false);
    return base::Error();
  };
  r.del = [](ResourceData& d, const Meta& m) -> base::Error {
    const TestConfig& c = Cfg(m);
    c.Call("delete");
    if (d.GetString("name") == "stuck") return base::Error::New("Error deleting thing: busy");
    base::MutexLock lock(c.mu);
    c.things.erase(d.Id());
    return base::Error();
  };
  r.importer = Importer::PassThrough();
  // Version 0 states called the region "zone".
  r.migrate_state = [](int version, InstanceState s, const Meta&) -> base::Result<InstanceState> {
    if (version != 0) return base::Error::New("unexpected schema version: " + std::to_string(version));
    if (s.attributes->count("zone") != 0) {
      (*s.attributes)["region"] = (*s.attributes)["zone"];
      s.attributes->erase("zone");
    }
    if ((*s.attributes)["region"] == "broken") return base::Error::New("error retrieving addon: gone");
    s.id = "migrated-" + s.id;
    return s;
  };
  return r;
}

// The environment of no variable, or of exactly those of `vars`.
EnvLookup EnvOf(std::map<std::string, std::string> vars = {}) {
  // The closure owns its copy of the map, so the lookup stays valid after EnvOf returns. A
  // variable that is not in the map reads as an empty string, the same as one set to empty.
  return [vars = std::move(vars)](const std::string& name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

// `env`: the environment the provider schema's defaults read.
std::shared_ptr<const Provider> TestProvider(EnvLookup env = EnvOf()) {
  // Every call gives a new provider with its own schema. Environment defaults go through `env` and
  // never through the process environment, so results do not depend on the machine running the
  // tests.
  auto p = std::make_shared<Provider>();
  p->schema = Schema{
      {"url", Attribute::String().Optional().WithDefaultFromEnv(
                  "QV_SERVER_TEST_URL", std::move(env), Value::String("https://default"))},
      {"token", Attribute::String().Optional().Sensitive()},
      {"names", Attribute::List(Attribute::String()).Optional()},
      {"delays", Attribute::ListOf(Schema{{"d", Attribute::Int().Optional().WithDefault(Value::Int(5))}})
                     .Optional()
                     .MaxItems(1)},
  };
  // Creates a new TestConfig each time it succeeds, so a reconfigured server starts with an empty
  // store. The token "bad" makes it fail before any record exists.
  p->configure = [](ResourceData& d) -> base::Result<Meta> {
    if (d.GetString("token") == "bad") return base::Error::New("Provider configuration error: bad token");
    auto c = std::make_shared<TestConfig>();
    c->url = d.GetString("url");
    // Reads the field of the first delays block. Index 0 is enough, because the schema allows at
    // most one such block.
    c->delay = d.GetInt("delays.0.d");
    return Meta::Of<TestConfig>(c);
  };
  // The order in which types are added matters: the GetSchema test finds them by position, with
  // test_thing at index 0 and test_noimport at index 2.
  p->resources.Add("test_thing", MakeThing());
  Resource gone = MakeThing();
  // Always answers that the object is missing, while read is still the ordinary one. A null state
  // for an object that is in the store can thus only come from this operation.
  gone.exists = [](ResourceData&, const Meta&) -> base::Result<bool> { return false; };
  p->resources.Add("test_gone", gone);
  Resource noimport = MakeThing();
  noimport.importer.reset();
  // Version 0 is the case in which an apply writes "null" as private data instead of an object
  // holding the version.
  noimport.schema_version = 0;
  p->resources.Add("test_noimport", noimport);
  Resource nilimport = MakeThing();
  nilimport.importer = Importer{[](std::shared_ptr<ResourceData>, const Meta&)
                                    -> base::Result<std::vector<std::shared_ptr<ResourceData>>> {
    // Succeeds with one null entry, a result the server has to reject itself since the importer
    // reports no error.
    return std::vector<std::shared_ptr<ResourceData>>{nullptr};
  }};
  p->resources.Add("test_nilimport", nilimport);
  DataSource info;
  info.schema = Schema{
      {"name", Attribute::String().Required()},
      {"tags", Attribute::List(Attribute::String()).Optional()},
      {"value", Attribute::String().Computed()},
  };
  info.read = [](ResourceData& d, const Meta&) -> base::Error {
    (void)d.Set("value", "v-" + d.GetString("name"));
    // The name "noid" leaves the identifier unset without an error, so the test can see what the
    // server fills in for it.
    if (d.GetString("name") != "noid") d.SetId("info-" + d.GetString("name"));
    return base::Error();
  };
  p->data_sources.Add("test_info", info);
  return p;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own server, and configuring it creates a fresh TestConfig, so objects
    // stored by one test are not visible in another.
    server_ = std::make_unique<Server>(TestProvider());
    ASSERT_TRUE(server_->Configure("1.5.0", ProviderConfig({})).empty());
  }

  static const Type& ProviderType() {
    // Built once and shared by the tests. The environment lookup given to TestProvider affects
    // default values only, so this type fits servers made with any lookup.
    static const Type t = TestProvider()->schema.ImpliedType();
    return t;
  }
  static const Type& ThingType() {
    // The schema does not declare an identifier, yet states carry one. Without WithIdAttribute the
    // "id" entries that tests pass to Thing would not be part of the type.
    static const Type t = WithIdAttribute(MakeThing().schema).ImpliedType();
    return t;
  }

  static std::string ProviderConfig(std::map<std::string, Value> attrs) {
    return EncodeMsgpack(Value::Object(ProviderType(), std::move(attrs)));
  }
  static Value ThingValue(std::map<std::string, Value> attrs) {
    return Value::Object(ThingType(), std::move(attrs));
  }
  static std::string Thing(std::map<std::string, Value> attrs) {
    return EncodeMsgpack(ThingValue(std::move(attrs)));
  }
  // A typed null stands for "no object": as prior state it makes the plan a create, as planned
  // state it makes the apply a destroy.
  static std::string Null() { return EncodeMsgpack(Value::Null(ThingType())); }
  // Uses EXPECT and not ASSERT, because fatal assertions return void and cannot be used in a
  // function with a result. After a failure it yields a default Value and the test goes on.
  static Value Decoded(const std::optional<std::string>& bytes) {
    EXPECT_TRUE(bytes.has_value());
    auto v = DecodeMsgpack(bytes.value_or(""), ThingType());
    EXPECT_TRUE(v.ok()) << v.error().message();
    return v.ok() ? *v : Value();
  }
  // Plans and applies a configuration from a prior state, as a host does.
  ApplyResourceChangeResponse PlanAndApply(const std::string& prior, const std::string& config,
                                           const std::string& prior_private = "") {
    // The configuration is passed twice and nothing from the prior state is merged in. Keeping
    // computed values such as uuid across an update is therefore left to the server.
    PlanResourceChangeRequest plan{"test_thing", prior, config, config, prior_private};
    auto planned = server_->PlanResourceChange(plan);
    EXPECT_TRUE(planned.diagnostics.empty());
    // Passes on the planned state and planned private data exactly as the plan returned them, so
    // an apply here depends on a plan that succeeded. A missing planned state is sent as empty
    // bytes.
    ApplyResourceChangeRequest apply{"test_thing", prior, planned.planned_state.value_or(""),
                                     config, planned.planned_private};
    return server_->ApplyResourceChange(apply);
  }

  std::unique_ptr<Server> server_;
};

// Keeps the order and any duplicates, so ElementsAre on the result checks the number and sequence
// of diagnostics as well as their text.
std::vector<std::string> Summaries(const Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) out.push_back(d.summary);
  return out;
}

TEST(DescribeBlockTest, TranslatesDeclarationsAsTheHostSeesThem) {
  // Declares b before a, so that the sorted order expected below cannot be mistaken for
  // declaration order.
  Schema inner{{"b", Attribute::String().Optional()}, {"a", Attribute::Int().Required()}};
  Schema s{
      {"zeta", Attribute::String().Required().Description("last")},
      {"key",
       Attribute::String().Required().Sensitive().WithDefaultFromEnv("QV_DESCRIBE_TEST_KEY",
                                                                     EnvOf())},
      {"url", Attribute::String().Required().WithDefaultFromEnv("QV_DESCRIBE_TEST_KEY", EnvOf(),
                                                                Value::String("fallback"))},
      {"vars", Attribute::Map(Attribute::String()).Optional().Computed()},
      {"records_map", Attribute::Map(Attribute::String()).Optional()},
      {"plain_list", Attribute::List(Attribute::Int()).Optional()},
      {"untyped_set", Attribute::Set(Attribute::String()).Optional()},
      {"blob", Attribute::SetOf(inner).Computed()},
      {"required_block", Attribute::ListOf(inner).Required()},
      {"optional_block", Attribute::SetOf(inner).Optional().MinItems(2).MaxItems(3)},
  };
  // add_id adds the optional and computed "id" attribute expected below; the schema itself has
  // none.
  BlockDecl b = DescribeBlock(s, /*add_id=*/true);
  std::vector<std::string> names;
  for (const auto& a : b.attributes) names.push_back(a.name);
  // Names come out sorted. The computed nested set "blob" is listed here as an attribute, whereas
  // the two nested blocks a user can configure are absent and appear under block_types.
  EXPECT_THAT(names, ElementsAre("blob", "id", "key", "plain_list", "records_map", "untyped_set",
                                 "url", "vars", "zeta"));
  // Returns a default declaration for an unknown name, so a missing attribute shows up as a failed
  // comparison and not as a crash.
  auto attr = [&](const std::string& n) {
    for (const auto& a : b.attributes) {
      if (a.name == n) return a;
    }
    return AttributeDecl{};
  };
  EXPECT_EQ(attr("blob").type_json, R"(["set",["object",{"a":"number","b":"string"}]])");
  EXPECT_TRUE(attr("blob").computed);
  EXPECT_EQ(attr("id").type_json, "\"string\"");
  EXPECT_TRUE(attr("id").optional && attr("id").computed);
  EXPECT_TRUE(attr("key").required);  // its default yields nothing: still required
  EXPECT_TRUE(attr("key").sensitive);
  EXPECT_FALSE(attr("url").required);  // its default yields a value: announced optional
  EXPECT_TRUE(attr("url").optional);
  EXPECT_EQ(attr("plain_list").type_json, R"(["list","number"])");
  EXPECT_EQ(attr("vars").type_json, R"(["map","string"])");
  EXPECT_EQ(attr("zeta").description, "last");
  ASSERT_EQ(b.block_types.size(), 2u);
  EXPECT_EQ(b.block_types[0].type_name, "optional_block");
  EXPECT_EQ(b.block_types[0].nesting, NestedBlockDecl::Nesting::kSet);
  EXPECT_EQ(b.block_types[0].min_items, 0);  // optional blocks never demand items
  EXPECT_EQ(b.block_types[0].max_items, 3);
  EXPECT_EQ(b.block_types[1].type_name, "required_block");
  // The schema sets no MinItems for this block; the minimum of 1 follows from Required alone.
  EXPECT_EQ(b.block_types[1].min_items, 1);
  EXPECT_EQ(b.block_types[1].nesting, NestedBlockDecl::Nesting::kList);
  ASSERT_EQ(b.block_types[1].block.attributes.size(), 2u);
  EXPECT_EQ(b.block_types[1].block.attributes[0].name, "a");
  EXPECT_TRUE(b.block_types[1].block.attributes[0].required);
}

TEST_F(ServerTest, GetSchemaListsEveryTypeWithItsVersion) {
  GetSchemaResponse s = server_->GetSchema();
  ASSERT_EQ(s.resource_schemas.size(), 4u);
  EXPECT_EQ(s.resource_schemas[0].first, "test_thing");
  EXPECT_EQ(s.resource_schemas[0].second.version, 1);
  // Index 2 is test_noimport, the one resource type whose version TestProvider sets to 0.
  EXPECT_EQ(s.resource_schemas[2].second.version, 0);
  ASSERT_EQ(s.data_source_schemas.size(), 1u);
  EXPECT_EQ(s.data_source_schemas[0].second.block.attributes[0].name, "id");
  EXPECT_EQ(s.provider.version, 0);
  // Only resources and data sources get an identifier; the provider's own block must not.
  for (const auto& a : s.provider.block.attributes) EXPECT_NE(a.name, "id");
  EXPECT_TRUE(s.diagnostics.empty());
}

TEST_F(ServerTest, PrepareProviderConfigInsertsDefaultsAndReturnsTheConfigDespiteErrors) {
  Server with_env(TestProvider(EnvOf({{"QV_SERVER_TEST_URL", "https://from-env"}})));
  auto r = with_env.PrepareProviderConfig(ProviderConfig({}));
  ASSERT_TRUE(r.diagnostics.empty());
  auto prepared = DecodeMsgpack(r.prepared_config.value_or(""), ProviderType());
  ASSERT_TRUE(prepared.ok());
  EXPECT_EQ(prepared->GetAttr("url").AsString(), "https://from-env");

  Type dt = ProviderType().Attribute("delays")->Element();
  // Two blocks against a maximum of one. This counts as a validation error, so the prepared
  // configuration still comes back with the diagnostic, unlike the two cases that follow.
  auto two = server_->PrepareProviderConfig(ProviderConfig(
      {{"delays", Value::List(dt, {Value::Object(dt, {}), Value::Object(dt, {})})}}));
  EXPECT_THAT(Summaries(two.diagnostics),
              ElementsAre("delays: attribute supports 1 item maximum, config has 2 declared"));
  EXPECT_TRUE(two.prepared_config.has_value());

  auto nulls = server_->PrepareProviderConfig(ProviderConfig(
      {{"names", Value::List(Type::String(), {Value::Null(Type::String())})}}));
  // A null list element stops the call before a configuration is prepared. The diagnostic carries
  // the path of the element, names[0], and not just the attribute.
  ASSERT_EQ(nulls.diagnostics.size(), 1u);
  EXPECT_EQ(nulls.diagnostics[0].summary, "Null value found in list");
  EXPECT_EQ(FormatPath(*nulls.diagnostics[0].attribute), "names[0]");
  EXPECT_FALSE(nulls.prepared_config.has_value());

  // Bytes that do not decode give one diagnostic and no configuration.
  auto garbage = server_->PrepareProviderConfig("\xc1");
  ASSERT_EQ(garbage.diagnostics.size(), 1u);
  EXPECT_FALSE(garbage.prepared_config.has_value());
}

TEST_F(ServerTest, PrepareProviderConfigReportsDefaultFailures) {
  auto p = std::make_shared<Provider>();
  p->schema = Schema{
      {"a", Attribute::String().Optional().WithDefaultFunc(
                []() -> base::Result<Value> { return base::Error::New("no home"); })},
  };
  auto r = Server(p).PrepareProviderConfig(EncodeMsgpack(Value::Object(p->schema.ImpliedType(), {})));
  EXPECT_THAT(Summaries(r.diagnostics), ElementsAre("error getting default for \"a\": no home"));
  EXPECT_FALSE(r.prepared_config.has_value());
}

TEST_F(ServerTest, ConfigureRemembersTheHostVersionAndPassesTheRecordOn) {
  EXPECT_EQ(server_->HostVersion(), "1.5.0");
  EXPECT_TRUE(server_->Configure("", ProviderConfig({})).empty());
  // An empty host version is replaced by this fixed text; it does not leave the earlier 1.5.0 in
  // place.
  EXPECT_EQ(server_->HostVersion(), "0.11+compatible");
  EXPECT_THAT(Summaries(server_->Configure("", ProviderConfig({{"token", Value::String("bad")}}))),
              ElementsAre("Provider configuration error: bad token"));

  // Nested defaults are filled before configure reads them.
  Type dt = ProviderType().Attribute("delays")->Element();
  // A new server, since the one from the fixture has already been configured several times above.
  Server s(TestProvider());
  ASSERT_TRUE(s.Configure("", ProviderConfig({{"delays", Value::List(dt, {Value::Object(dt, {})})}}))
                  .empty());
  auto r = s.ReadDataSource("test_info", EncodeMsgpack(Value::Object(
                                             WithIdAttribute(TestProvider()->data_sources.items()[0]
                                                                 .second.schema)
                                                 .ImpliedType(),
                                             {{"name", Value::String("x")}})));
  EXPECT_TRUE(r.diagnostics.empty());
}

// TryConfigure answers what Configure would, and the configured record (here
// holding the things created so far) and host version stay in force.
TEST_F(ServerTest, TryConfigureAnswersAsConfigureWouldAndConfiguresNothing) {
  const std::string config =
      Thing({{"name", Value::String("kept")}, {"region", Value::String("eu")}});
  auto created = PlanAndApply(Null(), config);
  ASSERT_TRUE(created.diagnostics.empty());
  EXPECT_THAT(Summaries(server_->TryConfigure(ProviderConfig({{"token", Value::String("bad")}}))),
              ElementsAre("Provider configuration error: bad token"));
  EXPECT_TRUE(
      server_->TryConfigure(ProviderConfig({{"url", Value::String("https://other")}})).empty());
  EXPECT_EQ(server_->HostVersion(), "1.5.0");
  auto read = server_->ReadResource({"test_thing", *created.new_state, ""});
  EXPECT_TRUE(read.diagnostics.empty());
  EXPECT_EQ(Decoded(read.new_state).GetAttr("id"), Value::String("thing-kept"));
}

TEST_F(ServerTest, PlanOfACreateMarksTheIdentifierAndComputedAttributesUnknown) {
  std::string config = Thing({{"name", Value::String("a")}, {"region", Value::String("eu")}});
  auto r = server_->PlanResourceChange({"test_thing", Null(), config, config, ""});
  ASSERT_TRUE(r.diagnostics.empty()) << r.diagnostics[0].summary;
  EXPECT_TRUE(r.legacy_type_system);
  Value planned = Decoded(r.planned_state);
  EXPECT_TRUE(planned.GetAttr("id").IsUnknown());
  EXPECT_TRUE(planned.GetAttr("uuid").IsUnknown());
  EXPECT_TRUE(planned.GetAttr("vars").IsUnknown());
  EXPECT_TRUE(planned.GetAttr("size").IsNull());
  std::vector<std::string> paths;
  for (const auto& p : r.requires_replace) paths.push_back(FormatPath(p));
  // The order is part of the check: region is listed for forcing a replacement, and the identifier
  // comes last.
  EXPECT_THAT(paths, ElementsAre("region", "id"));
  EXPECT_EQ(r.planned_private, R"({"_new_extra_shim":{}})");
}

TEST_F(ServerTest, PlanWithoutChangeReturnsThePriorBytesAndDestroyPlansNull) {
  // Leaves out size, as the configuration does, so both are null there. The computed uuid and vars
  // have values in the prior state only, which must not count as a change.
  std::string prior = Thing({{"id", Value::String("thing-a")},
                             {"name", Value::String("a")},
                             {"region", Value::String("eu")},
                             {"vars", Value::StringMap({})},
                             {"uuid", Value::String("u-a")}});
  std::string config = Thing({{"name", Value::String("a")}, {"region", Value::String("eu")}});
  const std::string priv = R"({"schema_version":"1"})";
  auto same = server_->PlanResourceChange({"test_thing", prior, config, config, priv});
  // Compares encoded bytes, not decoded values: a plan without changes has to hand back the prior
  // state exactly as it arrived.
  EXPECT_EQ(same.planned_state, prior);
  EXPECT_EQ(same.planned_private, priv);
  EXPECT_TRUE(same.requires_replace.empty());

  // Null in place of the configuration asks for a destroy. The private data is kept, because the
  // apply that follows still needs it.
  auto destroy = server_->PlanResourceChange({"test_thing", prior, Null(), Null(), priv});
  EXPECT_EQ(destroy.planned_state, Null());
  EXPECT_EQ(destroy.planned_private, priv);

  // A plan with changes writes its own private object; the prior one's
  // members stay behind.
  std::string renamed = Thing({{"name", Value::String("b")}, {"region", Value::String("eu")}});
  auto update = server_->PlanResourceChange({"test_thing", prior, renamed, renamed, priv});
  ASSERT_TRUE(update.diagnostics.empty()) << update.diagnostics[0].summary;
  EXPECT_NE(update.planned_state, prior);
  EXPECT_EQ(update.planned_private, R"({"_new_extra_shim":{}})");

  // The prior state cannot be decoded here, so the plan ends with one diagnostic and no planned
  // state.
  auto bad = server_->PlanResourceChange({"test_thing", "\x92", config, config, priv});
  ASSERT_EQ(bad.diagnostics.size(), 1u);
  EXPECT_FALSE(bad.planned_state.has_value());

  auto nulls = server_->PlanResourceChange(
      {"test_thing", prior,
       Thing({{"name", Value::String("a")},
              {"region", Value::String("eu")},
              {"vars", Value::Map(Type::String(), {{"K", Value::Null(Type::String())}})}}),
       config, priv});
  EXPECT_TRUE(nulls.diagnostics.empty());  // a null map entry is no list element
}

TEST_F(ServerTest, ApplyCreatesUpdatesAndDestroys) {
  std::string config = Thing({{"name", Value::String("a")}, {"region", Value::String("eu")}});
  auto created = PlanAndApply(Null(), config);
  ASSERT_TRUE(created.diagnostics.empty()) << created.diagnostics[0].summary;
  EXPECT_TRUE(created.legacy_type_system);
  EXPECT_EQ(created.private_data, R"({"schema_version":"1"})");
  Value state = Decoded(created.new_state);
  EXPECT_EQ(state.GetAttr("id").AsString(), "thing-a");
  EXPECT_EQ(state.GetAttr("uuid").AsString(), "u-a");
  // The plan marked id, uuid and vars unknown; after a successful apply no unknown may remain in
  // the state.
  EXPECT_FALSE(state.ContainsUnknown());

  // The next plan of the same configuration is empty.
  auto again = server_->PlanResourceChange(
      {"test_thing", *created.new_state, config, config, created.private_data});
  EXPECT_EQ(again.planned_state, created.new_state);

  // An update in place keeps the identifier and the computed values.
  std::string renamed = Thing({{"name", Value::String("b")}, {"region", Value::String("eu")}});
  auto updated = PlanAndApply(*created.new_state, renamed, created.private_data);
  ASSERT_TRUE(updated.diagnostics.empty());
  Value after = Decoded(updated.new_state);
  EXPECT_EQ(after.GetAttr("id").AsString(), "thing-a");
  EXPECT_EQ(after.GetAttr("name").AsString(), "b");
  // The update operation never sets uuid, so this value can only have been carried over from the
  // prior state.
  EXPECT_EQ(after.GetAttr("uuid").AsString(), "u-a");

  // Applies a destroy directly, without planning it first, by passing null as both the planned
  // state and the configuration.
  auto destroyed = server_->ApplyResourceChange(
      {"test_thing", *updated.new_state, Null(), Null(), updated.private_data});
  EXPECT_TRUE(destroyed.diagnostics.empty());
  EXPECT_EQ(destroyed.new_state, Null());
  // The flag is unset when the answer is a null state, and also after a create that left nothing
  // behind.
  EXPECT_FALSE(destroyed.legacy_type_system);
}

TEST_F(ServerTest, ApplyFailuresReturnWhatTheOperationLeft) {
  {
    SCOPED_TRACE("a create that fails before it set an identifier leaves nothing");
    std::string config = Thing({{"name", Value::String("fail-before-id")}, {"region", Value::String("eu")}});
    auto r = PlanAndApply(Null(), config);
    EXPECT_THAT(Summaries(r.diagnostics), ElementsAre("create refused"));
    EXPECT_EQ(r.new_state, Null());
    EXPECT_FALSE(r.legacy_type_system);
  }
  {
    SCOPED_TRACE("a create that fails after it set an identifier is recorded");
    std::string config = Thing({{"name", Value::String("fail-after-id")}, {"region", Value::String("eu")}});
    auto r = PlanAndApply(Null(), config);
    EXPECT_THAT(Summaries(r.diagnostics), ElementsAre("post-create step failed"));
    Value s = Decoded(r.new_state);
    EXPECT_EQ(s.GetAttr("id").AsString(), "thing-fail-after-id");
    EXPECT_TRUE(s.GetAttr("uuid").IsNull());  // never a stale unknown
    EXPECT_TRUE(r.legacy_type_system);
  }
  {
    SCOPED_TRACE("a failed update in partial mode keeps the prior values of unmarked attributes");
    // Written by hand: thing-p was never created, so the store gains its entry only when the
    // update renames it.
    std::string prior = Thing({{"id", Value::String("thing-p")},
                               {"name", Value::String("p")},
                               {"region", Value::String("eu")},
                               {"size", Value::String("S")}});
    std::string config = Thing({{"name", Value::String("p2")},
                                {"region", Value::String("eu")},
                                {"size", Value::String("BAD")}});
    auto r = PlanAndApply(prior, config);
    EXPECT_THAT(Summaries(r.diagnostics), ElementsAre("size refused"));
    Value s = Decoded(r.new_state);
    EXPECT_EQ(s.GetAttr("name").AsString(), "p2");  // marked: applied
    EXPECT_EQ(s.GetAttr("size").AsString(), "S");   // not marked: prior
  }
  {
    SCOPED_TRACE("a create that throws after it set an identifier is recorded");
    std::string config =
        Thing({{"name", Value::String("throw-after-id")}, {"region", Value::String("eu")}});
    auto r = PlanAndApply(Null(), config);
    EXPECT_THAT(Summaries(r.diagnostics),
                ElementsAre("internal error in ApplyResourceChange: connection lost"));
    // Shows that the exception becomes a diagnostic without losing the identifier that create had
    // already set.
    EXPECT_EQ(Decoded(r.new_state).GetAttr("id").AsString(), "thing-throw-after-id");
    EXPECT_TRUE(r.legacy_type_system);
  }
  // Shared by the two cases below. It gives every attribute a value, so that whatever a failed
  // update wrongly dropped or overwrote would show.
  const std::string prior = Thing({{"id", Value::String("thing-u")},
                                   {"name", Value::String("u")},
                                   {"region", Value::String("eu")},
                                   {"size", Value::String("S")},
                                   {"uuid", Value::String("u-u")},
                                   {"vars", Value::StringMap({})}});
  {
    SCOPED_TRACE("an update that fails before it wrote anything answers the prior state");
    std::string config = Thing({{"name", Value::String("u2")},
                                {"region", Value::String("eu")},
                                {"size", Value::String("NONE")}});
    auto r = PlanAndApply(prior, config);
    EXPECT_THAT(Summaries(r.diagnostics), ElementsAre("no such size"));
    // The configuration asked for name u2 and size NONE, yet neither may appear: the operation set
    // nothing itself before it failed.
    EXPECT_EQ(Decoded(r.new_state), Decoded(prior));
  }
  {
    SCOPED_TRACE("a failed update keeps what it set, the prior value of everything else");
    std::string config = Thing({{"name", Value::String("u2")},
                                {"region", Value::String("eu")},
                                {"size", Value::String("XL")}});
    auto r = PlanAndApply(prior, config);
    EXPECT_THAT(Summaries(r.diagnostics), ElementsAre("size XL refused"));
    Value s = Decoded(r.new_state);
    // The update set only the identifier and uuid, so only these are new. Name u2 and size XL came
    // from the plan and fall back to u and S, even though partial mode was never switched on.
    EXPECT_EQ(s.GetAttr("id").AsString(), "thing-moved");
    EXPECT_EQ(s.GetAttr("uuid").AsString(), "u-moved");
    EXPECT_EQ(s.GetAttr("name").AsString(), "u");
    EXPECT_EQ(s.GetAttr("size").AsString(), "S");
  }
  {
    SCOPED_TRACE("a failed delete keeps the prior state and its private data, with the error");
    std::string stuck = Thing({{"id", Value::String("thing-stuck")},
                               {"name", Value::String("stuck")},
                               {"region", Value::String("eu")}});
    const std::string kept_private = R"({"schema_version":"1"})";
    auto r = server_->ApplyResourceChange({"test_thing", stuck, Null(), Null(), kept_private});
    EXPECT_THAT(Summaries(r.diagnostics), ElementsAre("Error deleting thing: busy"));
    // The returned state must equal the prior bytes, so that the host still knows the object and
    // can try the delete again.
    EXPECT_EQ(r.new_state, stuck);
    EXPECT_EQ(r.private_data, kept_private);
    EXPECT_TRUE(r.legacy_type_system);
  }
}

TEST_F(ServerTest, ApplyOfVersionZeroTypesWritesNullPrivateData) {
  std::string config = Thing({{"name", Value::String("z")}, {"region", Value::String("eu")}});
  PlanResourceChangeRequest plan{"test_noimport", Null(), config, config, ""};
  auto planned = server_->PlanResourceChange(plan);
  auto r = server_->ApplyResourceChange(
      {"test_noimport", Null(), *planned.planned_state, config, planned.planned_private});
  ASSERT_TRUE(r.diagnostics.empty());
  // The JSON text "null", not an empty string.
  EXPECT_EQ(r.private_data, "null");
}

TEST_F(ServerTest, ReadFollowsTheIdentifierAndTheExistsOperation) {
  std::string config = Thing({{"name", Value::String("r")}, {"region", Value::String("eu")}});
  auto created = PlanAndApply(Null(), config);
  const std::string priv = R"({"schema_version":"1","other":true})";
  auto read = server_->ReadResource({"test_thing", *created.new_state, priv});
  ASSERT_TRUE(read.diagnostics.empty());
  // A read returns the private data untouched, including members the server does not know, such as
  // "other".
  EXPECT_EQ(read.private_data, priv);
  EXPECT_EQ(Decoded(read.new_state).GetAttr("name").AsString(), "r");

  auto no_id = server_->ReadResource(
      {"test_thing", Thing({{"name", Value::String("r")}, {"id", Value::String("")}}), ""});
  EXPECT_EQ(no_id.new_state, Null());

  auto unknown_id = server_->ReadResource(
      {"test_thing", Thing({{"id", Value::String("thing-nowhere")}, {"name", Value::String("x")}}), ""});
  EXPECT_EQ(unknown_id.new_state, Null());  // the read cleared the identifier

  // The object thing-r is in the store and an ordinary read would find it, so the null state
  // proves that the exists operation was asked.
  auto gone = server_->ReadResource({"test_gone", *created.new_state, ""});
  EXPECT_EQ(gone.new_state, Null());

  std::string unreadable = Thing({{"name", Value::String("unreadable")}, {"region", Value::String("eu")}});
  // Creating this object succeeds; only reading it back fails, because read checks the stored
  // name.
  auto made = PlanAndApply(Null(), unreadable);
  auto failed = server_->ReadResource({"test_thing", *made.new_state, ""});
  EXPECT_THAT(Summaries(failed.diagnostics), ElementsAre("Error retrieving thing: boom"));
  // No state at all, as opposed to an encoded null. Null would tell the host that the object is
  // gone, which a failed read cannot know.
  EXPECT_FALSE(failed.new_state.has_value());

  auto bad_private = server_->ReadResource({"test_thing", *created.new_state, "{"});
  EXPECT_EQ(bad_private.diagnostics.size(), 1u);
}

TEST_F(ServerTest, ImportAnswersWithTheProtocolsMessages) {
  // thing-x was never created. The import succeeds anyway, because it only passes the identifier
  // on and does not read the object, which is also why name is null below.
  auto ok = server_->ImportResourceState("test_thing", "thing-x");
  ASSERT_TRUE(ok.diagnostics.empty());
  ASSERT_EQ(ok.imported_resources.size(), 1u);
  EXPECT_EQ(ok.imported_resources[0].type_name, "test_thing");
  EXPECT_EQ(ok.imported_resources[0].private_data, R"({"schema_version":"1"})");
  auto state = DecodeMsgpack(ok.imported_resources[0].state, ThingType());
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->GetAttr("id").AsString(), "thing-x");
  EXPECT_TRUE(state->GetAttr("name").IsNull());

  struct Case {
    const char* type;
    const char* message;
  };
  const Case cases[] = {
      {"test_noimport", "resource test_noimport doesn't support import"},
      {"test_missing", "unknown resource type: test_missing"},
      {"test_nilimport",
       "nil entry in ImportState results. This is always a bug with\n"
       "the resource that is being imported. Please report this as\n"
       "a bug to Quorvane."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto r = server_->ImportResourceState(c.type, "x");
    EXPECT_THAT(Summaries(r.diagnostics), ElementsAre(c.message));
    EXPECT_TRUE(r.imported_resources.empty());
  }
}

TEST_F(ServerTest, UpgradeResourceStateReadsEachStoredForm) {
  {
    SCOPED_TRACE("flat state of an older version: migrated, identifier written back");
    UpgradeResourceStateRequest req{"test_thing", 0, {"", {{"id", "t1"}, {"name", "n"}, {"zone", "eu"}}}};
    auto r = server_->UpgradeResourceState(req);
    ASSERT_TRUE(r.diagnostics.empty()) << r.diagnostics[0].summary;
    Value v = Decoded(r.upgraded_state);
    EXPECT_EQ(v.GetAttr("id").AsString(), "migrated-t1");
    EXPECT_EQ(v.GetAttr("region").AsString(), "eu");
  }
  {
    SCOPED_TRACE("a migration error is the only diagnostic");
    UpgradeResourceStateRequest req{"test_thing", 0, {"", {{"id", "t1"}, {"zone", "broken"}}}};
    auto r = server_->UpgradeResourceState(req);
    EXPECT_THAT(Summaries(r.diagnostics), ElementsAre("error retrieving addon: gone"));
    EXPECT_FALSE(r.upgraded_state.has_value());
  }
  {
    SCOPED_TRACE("flat state of the current version: read as it is");
    UpgradeResourceStateRequest req{"test_thing", 1, {"", {{"id", "t1"}, {"zone", "eu"}}}};
    auto r = server_->UpgradeResourceState(req);
    Value v = Decoded(r.upgraded_state);
    EXPECT_EQ(v.GetAttr("id").AsString(), "t1");
    EXPECT_TRUE(v.GetAttr("region").IsNull());
  }
  {
    SCOPED_TRACE("JSON state: attributes the schema lacks are dropped and logged");
    fake::LogCapture logs;
    UpgradeResourceStateRequest req{"test_thing", 0, {R"({"id":"t1","name":"n","legacy":"x"})", {}}};
    auto r = server_->UpgradeResourceState(req);
    ASSERT_TRUE(r.diagnostics.empty());
    Value v = Decoded(r.upgraded_state);
    EXPECT_EQ(v.GetAttr("id").AsString(), "t1");  // JSON states skip the migration
    EXPECT_THAT(logs.Lines(), Contains("[DEBUG] attribute \"legacy\" no longer present in schema"));
  }
  {
    SCOPED_TRACE("empty raw state");
    fake::LogCapture logs;
    auto r = server_->UpgradeResourceState({"test_thing", 1, {"", {}}});
    EXPECT_FALSE(r.upgraded_state.has_value());
    EXPECT_TRUE(r.diagnostics.empty());
    EXPECT_THAT(logs.Lines(), Contains("[DEBUG] no state provided to upgrade"));
  }
  {
    SCOPED_TRACE("undecodable JSON");
    auto r = server_->UpgradeResourceState({"test_thing", 1, {"{not json", {}}});
    EXPECT_EQ(r.diagnostics.size(), 1u);
    EXPECT_FALSE(r.upgraded_state.has_value());
  }
}

TEST_F(ServerTest, ReadDataSourceAndValidateCalls) {
  const Type t = WithIdAttribute(TestProvider()->data_sources.items()[0].second.schema).ImpliedType();
  auto config = [&t](std::map<std::string, Value> attrs) {
    return EncodeMsgpack(Value::Object(t, std::move(attrs)));
  };
  auto named = server_->ReadDataSource("test_info", config({{"name", Value::String("a")}}));
  ASSERT_TRUE(named.diagnostics.empty());
  auto v = DecodeMsgpack(*named.state, t);
  EXPECT_EQ(v->GetAttr("id").AsString(), "info-a");
  EXPECT_EQ(v->GetAttr("value").AsString(), "v-a");
  auto noid = server_->ReadDataSource("test_info", config({{"name", Value::String("noid")}}));
  // The read succeeded without setting an identifier, so the server puts "-" in its place; a data
  // source never comes back with an empty one.
  EXPECT_EQ(DecodeMsgpack(*noid.state, t)->GetAttr("id").AsString(), "-");
  EXPECT_THAT(Summaries(server_->ReadDataSource("test_nope", config({})).diagnostics),
              ElementsAre("unknown data source: test_nope"));

  // The same null element is refused by the read and by the validation, so a host that skips
  // validating gets the same message.
  std::string with_null = config({{"name", Value::String("a")},
                                  {"tags", Value::List(Type::String(), {Value::Null(Type::String())})}});
  EXPECT_THAT(Summaries(server_->ReadDataSource("test_info", with_null).diagnostics),
              ElementsAre("Null value found in list"));
  EXPECT_THAT(Summaries(server_->ValidateDataSourceConfig("test_info", with_null)),
              ElementsAre("Null value found in list"));
  EXPECT_THAT(Summaries(server_->ValidateDataSourceConfig("test_info", config({}))),
              ElementsAre("\"name\": required field is not set"));
  // Both problems are reported in one call: region is missing, and uuid is set although it is
  // purely computed.
  EXPECT_THAT(Summaries(server_->ValidateResourceTypeConfig(
                  "test_thing", Thing({{"name", Value::String("a")}, {"uuid", Value::String("u")}}))),
              ElementsAre("\"region\": required field is not set", "\"uuid\": this field cannot be set"));
  EXPECT_THAT(Summaries(server_->ValidateResourceTypeConfig("test_nope", Null())),
              ElementsAre("unknown resource type: test_nope"));
  // An empty string means that stopping raised no error. This comes last so that none of the calls
  // above runs on a stopped server.
  EXPECT_EQ(server_->Stop(), "");
  EXPECT_TRUE(server_->Stopped());
}

// A rule over the whole configuration sees what no attribute's rule can (two
// attributes together), after the attributes' own checks, and leaves alone
// what is not known yet.
TEST(ServerValidateTest, RunsTheResourcesRuleOverTheWholeConfiguration) {
  auto provider = std::make_shared<Provider>();
  Resource ruled = MakeThing();
  ruled.validate_config = [](const Value& config) {
    ValidationResult r;
    const Value name = config.GetAttr("name"), size = config.GetAttr("size");
    if (name.IsKnown() && size.IsKnown() && name == size) {
      r.errors.push_back(base::Error::New("size repeats the name"));
    }
    return r;
  };
  provider->resources.Add("test_ruled", ruled);
  const Server server(provider);
  const Type t = WithIdAttribute(ruled.schema).ImpliedType();
  struct Case {
    const char* name;
    Value size;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"known and refused", Value::String("a"),
       {"\"region\": required field is not set", "size repeats the name"}},
      {"known and fine", Value::String("b"), {"\"region\": required field is not set"}},
      {"not known yet", Value::Unknown(Type::String()), {"\"region\": required field is not set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string config =
        EncodeMsgpack(Value::Object(t, {{"name", Value::String("a")}, {"size", c.size}}));
    EXPECT_EQ(Summaries(server.ValidateResourceTypeConfig("test_ruled", config)), c.want);
  }
}

// An integer that no operation may read (beyond the 64-bit range, not whole,
// or refused by its attribute's rule) is refused wherever it arrives after
// validation, which saw it perhaps unknown: in a plan's configuration, in the
// planned state of an apply, in the provider configuration and in a data
// source's. No operation runs.
TEST(ServerIntegersTest, AreCheckedWhereverTheyArriveBeforeAnyOperationRuns) {
  auto calls = std::make_shared<std::vector<std::string>>();
  auto provider = std::make_shared<Provider>();
  provider->schema = Schema{{"delay", Attribute::Int().Optional()}};
  provider->configure = [calls](ResourceData&) -> base::Result<Meta> {
    calls->push_back("configure");
    return Meta::Of<TestConfig>(std::make_shared<TestConfig>());
  };
  Resource counter;
  counter.schema = Schema{{"count", Attribute::Int().Required().WithValidation(IntAtLeast(0))}};
  counter.create = [calls](ResourceData& d, const Meta&) -> base::Error {
    calls->push_back("create " + std::to_string(d.GetInt("count")));
    d.SetId("c");
    return base::Error();
  };
  counter.read = [](ResourceData&, const Meta&) { return base::Error(); };
  counter.del = [](ResourceData&, const Meta&) { return base::Error(); };
  provider->resources.Add("test_counter", counter);
  DataSource lookup;
  lookup.schema = Schema{{"n", Attribute::Int().Optional()}};
  lookup.read = [calls](ResourceData&, const Meta&) {
    calls->push_back("read");
    return base::Error();
  };
  provider->data_sources.Add("test_lookup", lookup);
  Server server(provider);

  const Type provider_type = provider->schema.ImpliedType();
  const Type counter_type = WithIdAttribute(counter.schema).ImpliedType();
  const Type lookup_type = WithIdAttribute(lookup.schema).ImpliedType();
  auto counter_value = [&](const Value& count) {
    return EncodeMsgpack(Value::Object(counter_type, {{"count", count}}));
  };
  auto summaries_and_paths = [](const Diagnostics& diags) {
    std::vector<std::string> out;
    for (const auto& d : diags) {
      out.push_back(d.summary + " @ " + (d.attribute ? FormatPath(*d.attribute) : "-"));
    }
    return out;
  };
  const std::string range = ": must be a whole number from -9223372036854775808 to "
                            "9223372036854775807, got ";
  const Value two63 = Value::Float(9223372036854775808.0);
  const std::string null_counter = EncodeMsgpack(Value::Null(counter_type));

  EXPECT_THAT(summaries_and_paths(server.Configure(
                  "1.5.0", EncodeMsgpack(Value::Object(provider_type, {{"delay", Value::Float(1e308)}})))),
              ElementsAre("delay" + range + "1e+308 @ delay"));
  ASSERT_TRUE(server.Configure("1.5.0", EncodeMsgpack(Value::Object(provider_type, {}))).empty());

  {
    SCOPED_TRACE("plan");
    const std::string bad = counter_value(two63);
    auto refused = server.PlanResourceChange({"test_counter", null_counter, bad, bad, ""});
    EXPECT_THAT(summaries_and_paths(refused.diagnostics),
                ElementsAre("count" + range + "9223372036854775808 @ count"));
    EXPECT_FALSE(refused.planned_state.has_value());
    const std::string later = counter_value(Value::Unknown(Type::Number()));
    auto unknown = server.PlanResourceChange({"test_counter", null_counter, later, later, ""});
    EXPECT_TRUE(unknown.diagnostics.empty());
  }
  {
    SCOPED_TRACE("apply");
    struct Case {
      Value count;
      std::string want;
    };
    const Case cases[] = {
        {two63, "count" + range + "9223372036854775808 @ count"},
        {Value::Float(std::nan("")), "count: must be a whole number, got NaN @ count"},
        {Value::Int(-1), "expected count to be at least (0), got -1 @ count"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.want);
      auto r = server.ApplyResourceChange(
          {"test_counter", null_counter, counter_value(c.count), "", R"({"_new_extra_shim":{}})"});
      EXPECT_THAT(summaries_and_paths(r.diagnostics), ElementsAre(c.want));
      EXPECT_EQ(r.new_state, null_counter);
    }
    // A create whose request leaves the prior state out answers the null state.
    auto empty_prior = server.ApplyResourceChange(
        {"test_counter", "", counter_value(two63), "", R"({"_new_extra_shim":{}})"});
    EXPECT_EQ(empty_prior.new_state, null_counter);
    auto created = server.ApplyResourceChange(
        {"test_counter", null_counter, counter_value(Value::Int(3)), "", R"({"_new_extra_shim":{}})"});
    EXPECT_TRUE(created.diagnostics.empty());
  }
  EXPECT_THAT(summaries_and_paths(server.ReadDataSource(
                  "test_lookup", EncodeMsgpack(Value::Object(lookup_type, {{"n", Value::Float(0.5)}})))
                                      .diagnostics),
              ElementsAre("n: must be a whole number, got 0.5 @ n"));
  EXPECT_THAT(*calls, ElementsAre("configure", "create 3"));
}

}  // namespace
}  // namespace framework
