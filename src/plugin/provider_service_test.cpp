// The provider service over a real gRPC channel, driven with small provider
// definitions declared here: what each call answers, as the host sees it.
#include "plugin/provider_service.h"

#include <gmock/gmock.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/log.h"
#include "base/mutex.h"
#include "framework/codec.h"
#include "framework/provider_definition.h"
#include "framework/resource_data.h"
#include "support/fake_log.h"
#include "support/host.h"
#include "support/in_process_provider.h"

// ---- allocation failure on demand ----
//
// An operation arms it on its own thread; the next allocation of that thread
// of at least the armed size then fails with std::bad_alloc, as a large answer
// does when memory runs out. It disarms as it fires. Every other allocation of
// the test binary goes to malloc as usual.
namespace {
thread_local size_t fail_allocation_from = 0;  // 0: disarmed

// Out of line, so the compiler does not pair the frees below with the news
// that call them.
[[gnu::noinline]] void* Allocate(std::size_t size) {
  if (fail_allocation_from != 0 && size >= fail_allocation_from) {
    fail_allocation_from = 0;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }
}  // namespace

// Every unaligned form, so no allocation of the binary pairs one of ours
// with a sanitizer's free.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

namespace pb = qvplugin5;
using framework::Attribute;
using framework::Meta;
using framework::Record;
using framework::ResourceData;
using framework::Schema;
using framework::Type;
using framework::Value;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// ---- a provider whose resources keep their objects in memory ----

struct ProviderRecord {
  // Taken from the provider's region attribute in configure and handed to the operations inside
  // Meta. The record is held as const, so an operation can read the region but not change it.
  std::string region;
};

struct StoreData {
  // Besides attributes, an object may hold the marker keys "unreadable" and "throws". They are not
  // in the schema; read checks for them before it copies anything.
  std::map<std::string, std::map<std::string, Value>> objects;  // id -> attributes set
  // Calls are counted on entry, before the outcome is known, so a read of a missing object and a
  // refused delete count too.
  int reads = 0, exists_calls = 0, deletes = 0;
  // Written only when the Meta passed in holds a ProviderRecord; without a configured provider it
  // keeps its earlier value.
  std::string region_seen;  // the configured region an operation last received
};

// What the operations stored, shared by the plug-in's call threads; tests read
// a copy and change it through Edit.
struct Store {
  base::Mutex mu;
  StoreData data QV_GUARDED_BY(mu);

  StoreData Snapshot() {
    base::MutexLock lock(mu);
    return data;
  }
  void Edit(const std::function<void(StoreData&)>& edit) {
    base::MutexLock lock(mu);
    edit(data);
  }
};

// What the thing keeps of its configuration: only what is set, so a read
// writes back exactly what the configuration held.
const std::vector<std::string> kKeptAttributes = {"name", "size", "tags", "zones", "list", "rule"};

// The schema behind every test resource. A change of size or zones forces replacement, while name,
// tags and list can be updated in place. The attribute old is not among kKeptAttributes, so its
// value does not reach the store. computed_value and records are filled by read alone. A rule's
// proto is both optional and computed, which makes it unknown in a create plan that leaves it out.
Schema ThingSchema() {
  return Schema{
      {"name", Attribute::String().Required()},
      {"size", Attribute::Int().Optional().ForcesReplacement()},
      {"tags", Attribute::Map(Attribute::String()).Optional()},
      {"zones", Attribute::List(Attribute::String()).Optional().ForcesReplacement()},
      {"list", Attribute::List(Attribute::String()).Optional()},
      {"old", Attribute::String().Optional().Deprecated("use name")},
      {"computed_value", Attribute::String().Computed()},
      {"rule", Attribute::ListOf(Schema{
                                     {"port", Attribute::Int().Required()},
                                     {"proto", Attribute::String().Optional().Computed()},
                                 })
                   .Optional()
                   .MaxItems(2)},
      {"records", Attribute::ListOf(Schema{{"a", Attribute::String().Computed()}}).Computed()},
  };
}

framework::Resource Thing(std::shared_ptr<Store> store) {
  framework::Resource r;
  r.schema = ThingSchema();
  r.read = [store](ResourceData& d, const Meta&) -> base::Error {
    base::MutexLock lock(store->mu);
    ++store->data.reads;
    auto it = store->data.objects.find(d.Id());
    if (it == store->data.objects.end()) {
      d.SetId("");
      return {};
    }
    if (it->second.count("unreadable")) return base::Error::New("read refused");
    if (it->second.count("throws")) throw std::runtime_error("read blew up");
    for (const auto& [k, v] : it->second) (void)d.Set(k, v);
    (void)d.Set("computed_value", "computed-" + d.GetString("name"));
    (void)d.Set("records", std::vector<Record>{{{"a", Value::String("x")}}});
    if (d.GetString("name") == "huge-answer") {
      // The state is now too large for the memory left: what copies or
      // encodes it, after the operation returned, fails.
      constexpr size_t kHuge = 1 << 20;
      (void)d.Set("computed_value", std::string(kHuge, 'h'));
      fail_allocation_from = kHuge;
    }
    return {};
  };
  auto save = [store](ResourceData& d, const Meta& meta) {
    base::MutexLock lock(store->mu);
    auto& object = store->data.objects[d.Id()];
    object.clear();
    for (const std::string& k : kKeptAttributes) {
      auto [v, ok] = d.GetOk(k);
      if (ok) object[k] = v;
    }
    if (d.GetString("name") == "unreadable") object["unreadable"] = Value::Bool(true);
    if (const auto* rec = meta.As<ProviderRecord>()) store->data.region_seen = rec->region;
  };
  r.create = [store, save, read = r.read](ResourceData& d, const Meta& meta) -> base::Error {
    const std::string name = d.GetString("name");
    if (name == "fail-before-id") return base::Error::New("creation refused");
    if (name == "throw") throw std::runtime_error("boom");
    d.SetId("thing-" + name);
    save(d, meta);
    if (name == "throw-after-id") throw std::runtime_error("lost the connection");
    if (name == "fail-after-id") return base::Error::New("creation failed after the id was set");
    if (name == "unreadable") return {};
    return read(d, meta);
  };
  r.update = [save, read = r.read](ResourceData& d, const Meta& meta) -> base::Error {
    if (d.GetString("name") == "throw") throw std::runtime_error("boom");
    save(d, meta);
    return read(d, meta);
  };
  r.del = [store](ResourceData& d, const Meta&) -> base::Error {
    base::MutexLock lock(store->mu);
    ++store->data.deletes;
    if (d.GetString("name") == "undeletable") return base::Error::New("delete refused");
    store->data.objects.erase(d.Id());
    return {};
  };
  r.importer = framework::Importer::PassThrough();
  return r;
}

std::shared_ptr<framework::Provider> TestProvider(std::shared_ptr<Store> store) {
  auto p = std::make_shared<framework::Provider>();
  p->schema = Schema{
      {"api_key", Attribute::String().Optional().Sensitive()},
      {"region", Attribute::String().Optional().WithDefault(Value::String("eu"))},
      {"retries",
       Attribute::Int().Optional().WithValidation([](const Value& v, const std::string& key) {
         framework::ValidationResult r;
         if (v.AsInt() < 0) {
           r.errors.push_back(base::Error::New("expected " + key + " to be at least (0), got " +
                                               std::to_string(v.AsInt())));
         }
         return r;
       })},
      {"endpoints", Attribute::List(Attribute::String()).Optional()},
  };
  p->configure = [store](ResourceData& d) -> base::Result<Meta> {
    if (d.GetString("api_key") == "bad") return base::Error::New("invalid credentials");
    return Meta::Of(std::make_shared<const ProviderRecord>(ProviderRecord{d.GetString("region")}));
  };

  p->resources.Add("test_thing", Thing(store));

  framework::Resource exists = Thing(store);
  exists.exists = [store](ResourceData& d, const Meta&) -> base::Result<bool> {
    base::MutexLock lock(store->mu);
    ++store->data.exists_calls;
    if (d.Id() == "broken") return base::Error::New("exists failed");
    return d.Id() != "gone";
  };
  p->resources.Add("test_exists", exists);

  framework::Resource versioned = Thing(store);
  versioned.schema_version = 2;
  versioned.migrate_state = [](int version, framework::InstanceState s,
                               const Meta&) -> base::Result<framework::InstanceState> {
    if (s.attributes && s.attributes->count("broken")) return base::Error::New("cannot migrate");
    if (version < 2 && s.attributes) {
      auto& a = *s.attributes;
      if (auto it = a.find("old_name"); it != a.end()) {
        a["name"] = it->second;
        a.erase(it);
      }
    }
    s.id += "-migrated";
    return s;
  };
  p->resources.Add("test_versioned", versioned);

  framework::Resource no_import = Thing(store);
  no_import.importer.reset();
  p->resources.Add("test_noimport", no_import);

  framework::Resource nil_import = Thing(store);
  nil_import.importer = framework::Importer{
      [](std::shared_ptr<ResourceData>,
         const Meta&) -> base::Result<std::vector<std::shared_ptr<ResourceData>>> {
        return std::vector<std::shared_ptr<ResourceData>>{nullptr};
      }};
  p->resources.Add("test_nilimport", nil_import);

  framework::Resource multi_import = Thing(store);
  multi_import.importer = framework::Importer{
      [](std::shared_ptr<ResourceData> d,
         const Meta&) -> base::Result<std::vector<std::shared_ptr<ResourceData>>> {
        auto other = std::make_shared<ResourceData>(d->shared_schema(),
                                                    Value::Null(d->schema().ImpliedType()));
        other->SetId(d->Id() + "-other");
        other->SetTypeName("test_thing");
        (void)d->Set("name", "imported");
        return std::vector<std::shared_ptr<ResourceData>>{d, other};
      }};
  p->resources.Add("test_multiimport", multi_import);

  framework::DataSource ds;
  ds.schema = Schema{
      {"query", Attribute::String().Required()},
      {"result", Attribute::String().Computed()},
      {"items", Attribute::List(Attribute::String()).Optional()},
  };
  ds.read = [store](ResourceData& d, const Meta& meta) -> base::Error {
    if (d.GetString("query") == "fail") return base::Error::New("lookup failed");
    if (d.GetString("query") == "with-id") d.SetId("custom");
    (void)d.Set("result", "found " + d.GetString("query"));
    if (const auto* rec = meta.As<ProviderRecord>()) {
      base::MutexLock lock(store->mu);
      store->data.region_seen = rec->region;
    }
    return {};
  };
  p->data_sources.Add("test_ds", ds);
  return p;
}

// ---- helpers ----

std::unique_ptr<grpc::ClientContext> Ctx() { return testsupport::Host::Context(); }

// Rebuilds a protocol path from framework steps and lets FormatPath spell it, so tests can compare
// short text: an attribute step "endpoints" followed by the integer key 1 becomes "endpoints[1]".
// A step with no selector set adds nothing.
std::string PathText(const pb::AttributePath& path) {
  framework::AttributePath steps;
  for (const auto& s : path.steps()) {
    if (s.has_attribute_name()) steps.push_back(framework::PathStep::Attribute(s.attribute_name()));
    if (s.has_element_key_string())
      steps.push_back(framework::PathStep::Key(s.element_key_string()));
    if (s.has_element_key_int()) steps.push_back(framework::PathStep::Index(s.element_key_int()));
  }
  return framework::FormatPath(steps);
}

// Order and duplicates are kept, so a test can notice a path that is answered twice.
std::vector<std::string> Paths(const google::protobuf::RepeatedPtrField<pb::AttributePath>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(PathText(p));
  return out;
}

// Diagnostics as "ERROR: summary | detail @ path" lines, for exact comparison.
std::vector<std::string> Diags(const google::protobuf::RepeatedPtrField<pb::Diagnostic>& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    // The optional parts are appended only when present, so an error with neither detail nor path
    // is just "ERROR: creation refused". An unexpected detail or path therefore breaks an exact
    // comparison.
    std::string line = pb::Diagnostic::Severity_Name(d.severity()) + ": " + d.summary();
    if (!d.detail().empty()) line += " | " + d.detail();
    if (d.has_attribute()) line += " @ " + PathText(d.attribute());
    out.push_back(line);
  }
  return out;
}

// The last argument turns exceptions off: text that is not JSON gives a discarded value, so a bad
// answer shows up as a failed expectation and not as an exception that ends the test.
nlohmann::json Json(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

// The MessagePack nil, a single byte. It stands for an absent object: tests send it as a null
// value and expect exactly this byte as the state of a destroyed object.
const std::string kNull = "\xc0";

// Gives each test its own store, its own server and a host-side view of it over a channel. The
// helpers below play the host's part: they encode values by the fetched schema, send one request,
// check that the gRPC status is OK and hand back the response. Failures of the provider arrive as
// diagnostics in that response, so the test has to check those itself.
class ProviderServiceTest : public ::testing::Test {
 protected:
  // The order is fixed: the server needs the store, and the host needs the server's channel.
  void SetUp() override {
    store_ = std::make_shared<Store>();
    server_ = std::make_unique<testsupport::InProcessProvider>(TestProvider(store_));
    host_ = std::make_unique<testsupport::Host>(server_->channel());
    // The helpers look up resource types in the fetched schema, so nothing works without it. A
    // fatal failure in SetUp keeps googletest from running the test body.
    ASSERT_TRUE(host_->FetchSchema());
  }

  pb::Provider::Stub& stub() { return server_->stub(); }
  // The type must be one the test provider serves, as the result is a reference and has no way to
  // say "not found". For an unknown type, build the request by hand as the import test does.
  const testsupport::HostSchema& Resource(const std::string& type) {
    const testsupport::HostSchema* s = host_->ResourceSchema(type);
    EXPECT_NE(s, nullptr) << type;
    return *s;
  }
  const Type& TypeOf(const std::string& type) { return Resource(type).type; }

  // Builds a configuration value from JSON by the resource's schema. JSON that does not fit marks
  // the test as failed and gives a null value, so the caller can go on.
  Value Config(const std::string& type, const std::string& json) {
    auto v = testsupport::ConfigValue(Resource(type).block, json);
    EXPECT_TRUE(v.ok()) << v.error().message();
    return v.ok() ? *v : Value::Null(TypeOf(type));
  }
  // MessagePack here carries no schema of its own, so the caller must name the type the value was
  // encoded for. A failure to decode is recorded and gives a default Value.
  Value Decode(const pb::DynamicValue& v, const std::string& type) {
    auto d = framework::DecodeMsgpack(v.msgpack(), TypeOf(type));
    EXPECT_TRUE(d.ok()) << d.error().message();
    return d.ok() ? *d : Value();
  }

  // Sends the plan request as a host would. A null prior means a create, a null config a destroy,
  // and two objects an update or a replacement. The response comes back with its diagnostics
  // unchecked, because some tests expect them. Pass sent to get the request itself, for comparing
  // the answer with the exact bytes that went out.
  pb::PlanResourceChange::Response Plan(const std::string& type, const Value& prior,
                                        const Value& config, const std::string& prior_private = "",
                                        pb::PlanResourceChange::Request* sent = nullptr) {
    pb::PlanResourceChange::Request req;
    req.set_type_name(type);
    req.mutable_prior_state()->set_msgpack(framework::EncodeMsgpack(prior));
    // The proposed state is derived from prior and config, not chosen by the test, so the three
    // values in a request agree with each other.
    req.mutable_proposed_new_state()->set_msgpack(framework::EncodeMsgpack(
        testsupport::ProposedNewState(Resource(type).block, prior, config)));
    req.mutable_config()->set_msgpack(framework::EncodeMsgpack(config));
    req.set_prior_private(prior_private);
    pb::PlanResourceChange::Response resp;
    // A gRPC client context serves one call only, so each call makes its own. The temporary lives
    // until the end of the full expression, which covers this blocking call.
    EXPECT_TRUE(stub().PlanResourceChange(Ctx().get(), req, &resp).ok());
    if (sent) *sent = req;
    return resp;
  }

  // Carries out a plan. Pass the same prior and config that the plan was made from: the planned
  // state and private data are forwarded untouched, as the provider expects back what it answered.
  pb::ApplyResourceChange::Response Apply(const std::string& type, const Value& prior,
                                          const pb::PlanResourceChange::Response& plan,
                                          const Value& config) {
    pb::ApplyResourceChange::Request req;
    req.set_type_name(type);
    req.mutable_prior_state()->set_msgpack(framework::EncodeMsgpack(prior));
    *req.mutable_planned_state() = plan.planned_state();
    req.mutable_config()->set_msgpack(framework::EncodeMsgpack(config));
    req.set_planned_private(plan.planned_private());
    pb::ApplyResourceChange::Response resp;
    EXPECT_TRUE(stub().ApplyResourceChange(Ctx().get(), req, &resp).ok());
    return resp;
  }

  // Plans and applies a create; the new state.
  Value Create(const std::string& type, const std::string& json) {
    // Both steps must finish without diagnostics, so this helper suits names that succeed. The
    // private data of the answer is dropped; a test that needs it calls Plan and Apply itself.
    Value config = Config(type, json);
    auto plan = Plan(type, Value::Null(TypeOf(type)), config);
    EXPECT_THAT(Diags(plan.diagnostics()), ElementsAre());
    auto applied = Apply(type, Value::Null(TypeOf(type)), plan, config);
    EXPECT_THAT(Diags(applied.diagnostics()), ElementsAre());
    return Decode(applied.new_state(), type);
  }

  pb::ReadResource::Response Read(const std::string& type, const Value& state,
                                  const std::string& private_data = "") {
    pb::ReadResource::Request req;
    req.set_type_name(type);
    req.mutable_current_state()->set_msgpack(framework::EncodeMsgpack(state));
    // The field is called private in the protocol; protobuf appends the underscore because private
    // is a C++ keyword.
    req.set_private_(private_data);
    pb::ReadResource::Response resp;
    EXPECT_TRUE(stub().ReadResource(Ctx().get(), req, &resp).ok());
    return resp;
  }

  // A stored state of test_thing with the given attributes (the rest null).
  Value ThingState(std::map<std::string, Value> attributes) {
    const Type& t = TypeOf("test_thing");
    // An absent nested block is an empty list, not null like the other attributes. A rule given by
    // the caller is kept.
    if (!attributes.count("rule"))
      attributes["rule"] = Value::List(t.Attribute("rule")->Element(), {});
    return Value::Object(t, std::move(attributes));
  }

  // Members are destroyed in reverse order: the host goes first, then the server whose channel it
  // uses, and the store last.
  std::shared_ptr<Store> store_;
  std::unique_ptr<testsupport::InProcessProvider> server_;
  std::unique_ptr<testsupport::Host> host_;
};

// ---- GetSchema ----

Schema TranslationSchema() {
  // Only QV_ADAPTER_TEST_SET is set.
  const framework::EnvLookup env = [](const std::string& name) {
    // The lookup is passed in, so the test does not depend on the environment of the process. The
    // effect shows in the expected schema: the required attribute whose variable is set gets a
    // default and is announced as optional, while the one whose variable is unset stays required.
    return name == "QV_ADAPTER_TEST_SET" ? std::string("from the environment") : std::string();
  };
  // A list with no element type given; the schema is expected to announce it as a list of strings.
  Attribute bare_list;
  bare_list.type = framework::ValueType::kList;
  // A map that carries a nested schema. The protocol type is expected to be a plain map of
  // strings, with no trace of the attribute x.
  Attribute map_of_records;
  map_of_records.type = framework::ValueType::kMap;
  map_of_records.block =
      std::make_shared<const Schema>(Schema{{"x", Attribute::String().Optional()}});
  // One attribute for each rule of the translation. Names are declared out of order on purpose:
  // they are expected sorted by byte, so "B" comes before "_n", and "_n" before "b". A required
  // block without a minimum gets 1, and an optional one has its minimum of 3 lowered to 0 while
  // its maximum of 5 stays. A computed-only list of records becomes an attribute of object type
  // instead of a nested block.
  return Schema{
      {"b", Attribute::String().Optional().Description("lower case sorts after upper case")},
      {"B", Attribute::Bool().Required().Sensitive()},
      {"_n", Attribute::Float().Computed()},
      {"count", Attribute::Int().Optional().Computed()},
      {"ints", Attribute::Set(Attribute::Int()).Optional()},
      {"bare", bare_list.Optional()},
      {"labels", map_of_records.Optional()},
      {"from_env", Attribute::String().Required().WithDefaultFromEnv("QV_ADAPTER_TEST_SET", env)},
      {"from_unset_env",
       Attribute::String().Required().WithDefaultFromEnv("QV_ADAPTER_TEST_UNSET", env)},
      {"required_block",
       Attribute::ListOf(
           Schema{
               {"z", Attribute::String().Optional()},
               {"a", Attribute::Int().Required()},
               {"inner",
                Attribute::SetOf(Schema{{"k", Attribute::String().Optional()}}).Optional()},
           })
           .Required()
           .MaxItems(1)
           .Description("travels on the nested block")},
      {"ranged_block", Attribute::ListOf(Schema{{"v", Attribute::String().Optional()}})
                           .Required()
                           .MinItems(2)
                           .MaxItems(4)},
      {"optional_set", Attribute::SetOf(Schema{{"v", Attribute::String().Optional()}})
                           .Optional()
                           .MinItems(3)
                           .MaxItems(5)},
      {"optional_computed_block",
       Attribute::ListOf(Schema{{"v", Attribute::String().Optional()}}).Optional().Computed()},
      {"computed_records", Attribute::ListOf(Schema{
                                                 {"host", Attribute::String().Computed()},
                                                 {"port", Attribute::Int().Computed()},
                                             })
                               .Computed()},
  };
}

TEST(ProviderServiceSchemaTest, TranslatesEveryRuleOfTheHostView) {
  auto p = std::make_shared<framework::Provider>();
  p->schema = Schema{{"token", Attribute::String().Optional()}};
  framework::Resource r;
  r.schema = TranslationSchema();
  r.schema_version = 2;
  r.description = "the type's summary";
  p->resources.Add("test_translation", r);
  // A resource that declares its own id keeps it as written: required and with its own
  // description. Resources and data sources without one get an optional, computed id added; the
  // provider's own block gets none.
  framework::Resource own_id;
  own_id.schema = Schema{{"id", Attribute::String().Required().Description("declared")}};
  p->resources.Add("test_own_id", own_id);
  framework::DataSource ds;
  ds.schema = Schema{{"q", Attribute::String().Required()}};
  ds.description = "the data source's summary";
  p->data_sources.Add("test_ds", ds);
  testsupport::InProcessProvider server(p);

  pb::GetProviderSchema::Request req;
  pb::GetProviderSchema::Response got;
  ASSERT_TRUE(server.stub().GetSchema(Ctx().get(), req, &got).ok());

  // The whole answer is compared, so an additional attribute or flag fails the test as much as a
  // missing one. Attributes and block types are repeated fields and compared in order, which also
  // pins the sorting by name.
  pb::GetProviderSchema::Response want;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      R"pb(
        provider { block { attributes { name: "token" type: "\"string\"" optional: true } } }
        resource_schemas {
          key: "test_translation"
          value {
            version: 2
            block {
              description: "the type's summary"
              attributes { name: "B" type: "\"bool\"" required: true sensitive: true }
              attributes { name: "_n" type: "\"number\"" computed: true }
              attributes {
                name: "b"
                type: "\"string\""
                description: "lower case sorts after upper case"
                optional: true
              }
              attributes { name: "bare" type: "[\"list\",\"string\"]" optional: true }
              attributes {
                name: "computed_records"
                type: "[\"list\",[\"object\",{\"host\":\"string\",\"port\":\"number\"}]]"
                computed: true
              }
              attributes { name: "count" type: "\"number\"" optional: true computed: true }
              attributes { name: "from_env" type: "\"string\"" optional: true }
              attributes { name: "from_unset_env" type: "\"string\"" required: true }
              attributes {
                name: "id"
                type: "\"string\""
                description: "The identifier the provider keeps this object under."
                optional: true
                computed: true
              }
              attributes { name: "ints" type: "[\"set\",\"number\"]" optional: true }
              attributes { name: "labels" type: "[\"map\",\"string\"]" optional: true }
              block_types {
                type_name: "optional_computed_block"
                block { attributes { name: "v" type: "\"string\"" optional: true } }
                nesting: LIST
              }
              block_types {
                type_name: "optional_set"
                block { attributes { name: "v" type: "\"string\"" optional: true } }
                nesting: SET
                min_items: 0
                max_items: 5
              }
              block_types {
                type_name: "ranged_block"
                block { attributes { name: "v" type: "\"string\"" optional: true } }
                nesting: LIST
                min_items: 2
                max_items: 4
              }
              block_types {
                type_name: "required_block"
                block {
                  description: "travels on the nested block"
                  attributes { name: "a" type: "\"number\"" required: true }
                  attributes { name: "z" type: "\"string\"" optional: true }
                  block_types {
                    type_name: "inner"
                    block { attributes { name: "k" type: "\"string\"" optional: true } }
                    nesting: SET
                  }
                }
                nesting: LIST
                min_items: 1
                max_items: 1
              }
            }
          }
        }
        resource_schemas {
          key: "test_own_id"
          value {
            block {
              attributes { name: "id" type: "\"string\"" description: "declared" required: true }
            }
          }
        }
        data_source_schemas {
          key: "test_ds"
          value {
            block {
              description: "the data source's summary"
              attributes {
                name: "id"
                type: "\"string\""
                description: "The identifier the provider keeps this object under."
                optional: true
                computed: true
              }
              attributes { name: "q" type: "\"string\"" required: true }
            }
          }
        }
      )pb",
      &want));
  std::string diff;
  google::protobuf::util::MessageDifferencer differ;
  // The reporter has to be set before Compare runs, since Compare is what fills diff with the
  // differences.
  differ.ReportDifferencesToString(&diff);
  EXPECT_TRUE(differ.Compare(want, got)) << diff;
}

TEST(ProviderServiceSchemaTest, NullDefinitionServesAnEmptySchemaAndRefusesTheRest) {
  testsupport::InProcessProvider server(nullptr);
  pb::GetProviderSchema::Request req;
  pb::GetProviderSchema::Response schema;
  ASSERT_TRUE(server.stub().GetSchema(Ctx().get(), req, &schema).ok());
  // The provider block must be present though it is empty: an unset message and an empty one are
  // different answers to the host.
  EXPECT_TRUE(schema.has_provider() && schema.provider().has_block());
  EXPECT_EQ(schema.provider().block().attributes_size(), 0);
  EXPECT_TRUE(schema.resource_schemas().empty());
  EXPECT_TRUE(schema.data_source_schemas().empty());
  EXPECT_EQ(schema.diagnostics_size(), 0);

  // The same single diagnostic is expected from the calls below. The plan names a type that does
  // not exist and the import names none, so the refusal has to come before any lookup of the type.
  const std::vector<std::string> refused = {"ERROR: the plug-in serves no provider definition"};
  pb::Configure::Request configure;
  pb::Configure::Response configured;
  ASSERT_TRUE(server.stub().Configure(Ctx().get(), configure, &configured).ok());
  EXPECT_EQ(Diags(configured.diagnostics()), refused);

  pb::PlanResourceChange::Request plan;
  plan.set_type_name("anything");
  pb::PlanResourceChange::Response planned;
  ASSERT_TRUE(server.stub().PlanResourceChange(Ctx().get(), plan, &planned).ok());
  EXPECT_EQ(Diags(planned.diagnostics()), refused);

  pb::ImportResourceState::Request import;
  pb::ImportResourceState::Response imported;
  ASSERT_TRUE(server.stub().ImportResourceState(Ctx().get(), import, &imported).ok());
  EXPECT_EQ(Diags(imported.diagnostics()), refused);

  pb::Stop::Request stop;
  pb::Stop::Response stopped;
  // The refusal travels in the answer's error field, because Stop has no diagnostics. The gRPC
  // status itself is still OK.
  ASSERT_TRUE(server.stub().Stop(Ctx().get(), stop, &stopped).ok());
  EXPECT_EQ(stopped.error(), "the plug-in serves no provider definition");
}

// ---- PrepareProviderConfig, Configure, Stop ----

TEST_F(ProviderServiceTest, PrepareProviderConfig) {
  const testsupport::HostSchema* provider = host_->ProviderSchema();
  ASSERT_NE(provider, nullptr);
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> diagnostics;
    std::optional<std::string> prepared;  // JSON of the prepared configuration; nullopt: none
  };
  // The cases separate two kinds of failure. With retries -1 the configuration is answered beside
  // the error, with the default region "eu" already inserted and the -1 kept. A null list element
  // ends the call before there is a prepared configuration; its path counts from 0, so the second
  // element is endpoints[1].
  const std::vector<Case> cases = {
      {"the default is inserted",
       R"({"api_key": "k"})",
       {},
       R"({"api_key":"k","endpoints":null,"region":"eu","retries":null})"},
      {"an explicit value wins",
       R"({"region": "us"})",
       {},
       R"({"api_key":null,"endpoints":null,"region":"us","retries":null})"},
      {"validation errors still return the configuration",
       R"({"retries": -1})",
       {"ERROR: expected retries to be at least (0), got -1"},
       R"({"api_key":null,"endpoints":null,"region":"eu","retries":-1})"},
      {"a null element ends the call",
       R"({"endpoints": ["a", null]})",
       {"ERROR: Null value found in list | Null values are not allowed for this attribute value. @ "
        "endpoints[1]"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = testsupport::ConfigValue(provider->block, c.config);
    ASSERT_TRUE(config.ok());
    pb::PrepareProviderConfig::Request req;
    req.mutable_config()->set_msgpack(framework::EncodeMsgpack(*config));
    pb::PrepareProviderConfig::Response resp;
    ASSERT_TRUE(stub().PrepareProviderConfig(Ctx().get(), req, &resp).ok());
    EXPECT_EQ(Diags(resp.diagnostics()), c.diagnostics);
    if (!c.prepared) {
      // The field must be absent, not merely null, and there is nothing to decode for the rest of
      // the loop.
      EXPECT_FALSE(resp.has_prepared_config());
      continue;
    }
    auto prepared = framework::DecodeMsgpack(resp.prepared_config().msgpack(), provider->type);
    ASSERT_TRUE(prepared.ok()) << prepared.error().message();
    // Both sides are parsed before the comparison, so key order and spacing do not matter.
    EXPECT_EQ(Json(framework::EncodeJson(*prepared)), Json(*c.prepared));
  }
}

TEST_F(ProviderServiceTest, ConfigureHandsTheRecordToOperationsAndReportsItsError) {
  ASSERT_TRUE(host_->Configure(R"({"region": "ap"})"));
  Create("test_thing", R"({"name": "a"})");
  EXPECT_EQ(store_->Snapshot().region_seen, "ap");

  auto failed = host_->Configure(R"({"api_key": "bad"})");
  EXPECT_FALSE(failed);
  EXPECT_THAT(failed.message(), HasSubstr("Configure: invalid credentials"));
}

TEST_F(ProviderServiceTest, StopAnswersAnEmptyError) {
  pb::Stop::Request req;
  pb::Stop::Response resp;
  ASSERT_TRUE(stub().Stop(Ctx().get(), req, &resp).ok());
  EXPECT_EQ(resp.error(), "");
}

// ---- validation ----

TEST_F(ProviderServiceTest, ValidateResourceTypeConfig) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> diagnostics;
  };
  const std::vector<Case> cases = {
      {"valid", R"({"name": "a"})", {}},
      {"required attribute missing", R"({})", {"ERROR: \"name\": required field is not set"}},
      {"deprecated attribute set",
       R"({"name": "a", "old": "x"})",
       {"WARNING: \"old\": [DEPRECATED] use name"}},
      // Null elements are the plan's business here, not validation's.
      {"null element passes", R"({"name": "a", "list": ["x", null]})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pb::ValidateResourceTypeConfig::Request req;
    req.set_type_name("test_thing");
    req.mutable_config()->set_msgpack(framework::EncodeMsgpack(Config("test_thing", c.config)));
    pb::ValidateResourceTypeConfig::Response resp;
    ASSERT_TRUE(stub().ValidateResourceTypeConfig(Ctx().get(), req, &resp).ok());
    // Validation may name the attribute; the text is what the user reads.
    std::vector<std::string> got;
    for (const auto& d : resp.diagnostics()) {
      got.push_back(pb::Diagnostic::Severity_Name(d.severity()) + ": " + d.summary());
    }
    EXPECT_EQ(got, c.diagnostics);
  }
}

// Null elements are treated differently here than for a resource: validating a data source refuses
// them, while a resource's configuration passes validation and is refused by the plan. The third
// element is at index 2, hence items[2].
TEST_F(ProviderServiceTest, ValidateDataSourceConfigRejectsNullElements) {
  auto config = testsupport::ConfigValue(host_->DataSourceSchema("test_ds")->block,
                                         R"({"query": "q", "items": ["a", "b", null]})");
  ASSERT_TRUE(config.ok());
  pb::ValidateDataSourceConfig::Request req;
  req.set_type_name("test_ds");
  req.mutable_config()->set_msgpack(framework::EncodeMsgpack(*config));
  pb::ValidateDataSourceConfig::Response resp;
  ASSERT_TRUE(stub().ValidateDataSourceConfig(Ctx().get(), req, &resp).ok());
  EXPECT_THAT(Diags(resp.diagnostics()),
              ElementsAre("ERROR: Null value found in list | Null values are not allowed for this "
                          "attribute value. @ items[2]"));
}

// ---- PlanResourceChange ----

TEST_F(ProviderServiceTest, CreatePlanMarksComputedUnknownAndReplacesId) {
  // A null prior makes this a create. The rule gives a port but no proto, so one nested computed
  // value is left open.
  auto resp = Plan("test_thing", Value::Null(TypeOf("test_thing")),
                   Config("test_thing", R"({"name": "a", "rule": [{"port": 80}]})"));
  ASSERT_THAT(Diags(resp.diagnostics()), ElementsAre());
  Value planned = Decode(resp.planned_state(), "test_thing");
  // Values that only the apply can supply are unknown in the plan, down to proto inside the rule.
  // An optional attribute that is not computed stays null when it is left out, as size shows
  // below.
  EXPECT_TRUE(planned.GetAttr("id").IsUnknown());
  EXPECT_TRUE(planned.GetAttr("computed_value").IsUnknown());
  EXPECT_TRUE(planned.GetAttr("records").IsUnknown());
  EXPECT_TRUE(testsupport::At(planned, "rule.0.proto").IsUnknown());
  EXPECT_EQ(testsupport::At(planned, "rule.0.port"), Value::Int(80));
  EXPECT_EQ(planned.GetAttr("name"), Value::String("a"));
  EXPECT_TRUE(planned.GetAttr("size").IsNull());
  // A create has nothing to replace, yet the path of id is listed all the same.
  ASSERT_EQ(resp.requires_replace_size(), 1);
  ASSERT_EQ(resp.requires_replace(0).steps_size(), 1);
  EXPECT_EQ(resp.requires_replace(0).steps(0).attribute_name(), "id");
  EXPECT_TRUE(resp.legacy_type_system());
  nlohmann::json priv = Json(resp.planned_private());
  ASSERT_TRUE(priv.is_object()) << resp.planned_private();
  // Only the presence of the key is checked, so its content may change without breaking the test.
  EXPECT_TRUE(priv.contains("_new_extra_shim")) << resp.planned_private();
}

TEST_F(ProviderServiceTest, PlanWithoutChangeReturnsThePriorBytesAndPrivateData) {
  Value prior = Create("test_thing", R"({"name": "a", "tags": {"k": "v"}})");
  const std::string prior_private = R"({"marker":"kept"})";
  pb::PlanResourceChange::Request sent;
  auto resp =
      Plan("test_thing", prior, Config("test_thing", R"({"name": "a", "tags": {"k": "v"}})"),
           prior_private, &sent);
  ASSERT_THAT(Diags(resp.diagnostics()), ElementsAre());
  // The bytes are compared, not the decoded values: a plan without changes has to hand back the
  // prior state exactly as it was sent. That is why the helper returns the request.
  EXPECT_EQ(resp.planned_state().msgpack(), sent.prior_state().msgpack());
  // The marker is no data of the framework's own, so finding it again shows that the private data
  // was passed through and not rebuilt.
  EXPECT_EQ(resp.planned_private(), prior_private);
  EXPECT_EQ(resp.requires_replace_size(), 0);
  EXPECT_TRUE(resp.legacy_type_system());
}

// An in-place update keeps the computed values of the prior state in its plan. The name goes from
// "a" to "b" while computed_value is still planned as "computed-a"; read works out the new value
// only during the apply.
TEST_F(ProviderServiceTest, UpdatePlanKeepsComputedValues) {
  Value prior = Create("test_thing", R"({"name": "a"})");
  auto resp = Plan("test_thing", prior, Config("test_thing", R"({"name": "b"})"));
  ASSERT_THAT(Diags(resp.diagnostics()), ElementsAre());
  Value planned = Decode(resp.planned_state(), "test_thing");
  EXPECT_EQ(planned.GetAttr("name"), Value::String("b"));
  EXPECT_EQ(planned.GetAttr("id"), Value::String("thing-a"));
  EXPECT_EQ(planned.GetAttr("computed_value"), Value::String("computed-a"));
  EXPECT_EQ(resp.requires_replace_size(), 0);
  EXPECT_TRUE(Json(resp.planned_private()).contains("_new_extra_shim"));
}

TEST_F(ProviderServiceTest, ReplacementPlansTheNewObject) {
  struct Case {
    const char* name;
    std::string prior, config;
    std::vector<std::string> requires_replace;
  };
  const std::vector<Case> cases = {
      {"a forcing attribute set",
       R"({"name": "a"})",
       R"({"name": "a", "size": 3})",
       {"size", "id"}},
      {"a list element changed: the index is cut off",
       R"({"name": "a", "zones": ["x", "y"]})",
       R"({"name": "a", "zones": ["x", "z"]})",
       {"zones", "id"}},
      {"every element changed: named once",
       R"({"name": "a", "zones": ["x", "y"]})",
       R"({"name": "a", "zones": ["p", "q"]})",
       {"zones", "id"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value prior = Create("test_thing", c.prior);
    auto resp = Plan("test_thing", prior, Config("test_thing", c.config));
    ASSERT_THAT(Diags(resp.diagnostics()), ElementsAre());
    EXPECT_THAT(Paths(resp.requires_replace()),
                UnorderedElementsAre(c.requires_replace[0], c.requires_replace[1]));
    Value planned = Decode(resp.planned_state(), "test_thing");
    EXPECT_TRUE(planned.GetAttr("computed_value").IsUnknown()) << planned.DebugString();
    EXPECT_TRUE(planned.GetAttr("id").IsUnknown()) << planned.DebugString();
    store_->Edit([](StoreData& s) { s.objects.clear(); });
  }
}

TEST_F(ProviderServiceTest, DestroyPlanReturnsNullAndThePriorPrivateData) {
  Value prior = Create("test_thing", R"({"name": "a"})");
  // A null config asks for a destroy. The private data must survive the plan, since the apply gets
  // it from there.
  auto resp =
      Plan("test_thing", prior, Value::Null(TypeOf("test_thing")), R"({"schema_version":"0"})");
  EXPECT_THAT(Diags(resp.diagnostics()), ElementsAre());
  EXPECT_EQ(resp.planned_state().msgpack(), kNull);
  EXPECT_EQ(resp.planned_private(), R"({"schema_version":"0"})");
  EXPECT_EQ(resp.requires_replace_size(), 0);
}

TEST_F(ProviderServiceTest, PlanRejectsNullElementsAndUndecodableValues) {
  auto with_null = Plan("test_thing", Value::Null(TypeOf("test_thing")),
                        Config("test_thing", R"({"name": "a", "list": ["x", null]})"));
  EXPECT_THAT(Diags(with_null.diagnostics()),
              ElementsAre("ERROR: Null value found in list | Null values are not allowed for this "
                          "attribute value. @ list[1]"));

  pb::PlanResourceChange::Request req;
  req.set_type_name("test_thing");
  req.mutable_prior_state()->set_msgpack("\xc1");  // a byte MessagePack never uses
  // The other two values are valid nils, so the prior state is the one value that cannot be
  // decoded.
  req.mutable_proposed_new_state()->set_msgpack(kNull);
  req.mutable_config()->set_msgpack(kNull);
  pb::PlanResourceChange::Response resp;
  ASSERT_TRUE(stub().PlanResourceChange(Ctx().get(), req, &resp).ok());
  // The wording belongs to the decoder, so the test asks only for a single error with some text.
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).severity(), pb::Diagnostic::ERROR);
  EXPECT_FALSE(resp.diagnostics(0).summary().empty());
  EXPECT_FALSE(resp.has_planned_state());
}

// ---- ApplyResourceChange ----

TEST_F(ProviderServiceTest, ApplyCreatesUpdatesAndDestroys) {
  const Type& t = TypeOf("test_thing");
  Value config = Config("test_thing", R"({"name": "a", "tags": {"k": "v"}})");
  auto plan = Plan("test_thing", Value::Null(t), config);
  auto created = Apply("test_thing", Value::Null(t), plan, config);
  ASSERT_THAT(Diags(created.diagnostics()), ElementsAre());
  Value state = Decode(created.new_state(), "test_thing");
  EXPECT_EQ(state.GetAttr("id"), Value::String("thing-a"));
  EXPECT_EQ(state.GetAttr("computed_value"), Value::String("computed-a"));
  EXPECT_EQ(state.GetAttr("tags"), Value::StringMap({{"k", "v"}}));
  EXPECT_TRUE(state.IsWhollyKnown());
  EXPECT_EQ(created.private_(), "null");  // schema version 0
  EXPECT_TRUE(created.legacy_type_system());
  EXPECT_EQ(store_->Snapshot().objects.count("thing-a"), 1u);

  Value changed = Config("test_thing", R"({"name": "a", "tags": {"k": "w"}})");
  plan = Plan("test_thing", state, changed);
  auto updated = Apply("test_thing", state, plan, changed);
  ASSERT_THAT(Diags(updated.diagnostics()), ElementsAre());
  state = Decode(updated.new_state(), "test_thing");
  EXPECT_EQ(state.GetAttr("tags"), Value::StringMap({{"k", "w"}}));
  EXPECT_EQ(store_->Snapshot().objects["thing-a"]["tags"], Value::StringMap({{"k", "w"}}));

  plan = Plan("test_thing", state, Value::Null(t));
  auto destroyed = Apply("test_thing", state, plan, Value::Null(t));
  EXPECT_THAT(Diags(destroyed.diagnostics()), ElementsAre());
  EXPECT_EQ(destroyed.new_state().msgpack(), kNull);
  EXPECT_FALSE(destroyed.legacy_type_system());
  EXPECT_EQ(store_->Snapshot().objects.count("thing-a"), 0u);
}

// The version is written as a string, "2", and only when it is above 0; the create of test_thing
// at version 0 answers the private data "null".
TEST_F(ProviderServiceTest, ApplyPrivateDataCarriesTheSchemaVersionAboveZero) {
  const Type& t = TypeOf("test_versioned");
  Value config = Config("test_versioned", R"({"name": "v"})");
  auto plan = Plan("test_versioned", Value::Null(t), config);
  auto created = Apply("test_versioned", Value::Null(t), plan, config);
  ASSERT_THAT(Diags(created.diagnostics()), ElementsAre());
  EXPECT_EQ(Json(created.private_()), Json(R"({"schema_version":"2"})"));
}

TEST_F(ProviderServiceTest, ApplyFailures) {
  struct Case {
    const char* name;
    std::string config;
    std::string diagnostic;
    std::string id;  // of the state answered; empty: a null state
  };
  // What decides the answered state is whether the ID was set before the failure. With an ID the
  // object exists and is recorded along with the error; without one there is nothing to record and
  // the state is null.
  const std::vector<Case> cases = {
      {"create fails before setting an id", R"({"name": "fail-before-id"})",
       "ERROR: creation refused", ""},
      {"create fails after setting an id", R"({"name": "fail-after-id"})",
       "ERROR: creation failed after the id was set", "thing-fail-after-id"},
  };
  const Type& t = TypeOf("test_thing");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value config = Config("test_thing", c.config);
    auto plan = Plan("test_thing", Value::Null(t), config);
    auto resp = Apply("test_thing", Value::Null(t), plan, config);
    EXPECT_THAT(Diags(resp.diagnostics()), ElementsAre(c.diagnostic));
    Value state = Decode(resp.new_state(), "test_thing");
    if (c.id.empty()) {
      EXPECT_TRUE(state.IsNull()) << state.DebugString();
      EXPECT_FALSE(resp.legacy_type_system());
    } else {
      EXPECT_EQ(state.GetAttr("id"), Value::String(c.id));
      EXPECT_TRUE(resp.legacy_type_system());
    }
  }
}

// The object most likely still exists: the host keeps it recorded, and its
// next apply tries the delete again.
TEST_F(ProviderServiceTest, FailedDeleteAnswersThePriorStateWithTheError) {
  const Type& t = TypeOf("test_thing");
  Value state = Create("test_thing", R"({"name": "undeletable"})");
  // Planning the destroy calls no delete, so the refusal shows up only in the apply.
  auto plan = Plan("test_thing", state, Value::Null(t));
  auto resp = Apply("test_thing", state, plan, Value::Null(t));
  EXPECT_THAT(Diags(resp.diagnostics()), ElementsAre("ERROR: delete refused"));
  EXPECT_EQ(Decode(resp.new_state(), "test_thing"), state);
  EXPECT_TRUE(resp.legacy_type_system());
}

TEST_F(ProviderServiceTest, AnExceptionInAnOperationBecomesAnErrorDiagnostic) {
  const Type& t = TypeOf("test_thing");
  Value config = Config("test_thing", R"({"name": "throw"})");
  auto plan = Plan("test_thing", Value::Null(t), config);
  auto created = Apply("test_thing", Value::Null(t), plan, config);
  EXPECT_THAT(Diags(created.diagnostics()), ElementsAre(HasSubstr("boom")));
  EXPECT_TRUE(Decode(created.new_state(), "test_thing").IsNull());

  // Thrown after the ID was set: the created object stays recorded.
  Value late = Config("test_thing", R"({"name": "throw-after-id"})");
  plan = Plan("test_thing", Value::Null(t), late);
  auto recorded = Apply("test_thing", Value::Null(t), plan, late);
  EXPECT_THAT(Diags(recorded.diagnostics()),
              ElementsAre("ERROR: internal error in ApplyResourceChange: lost the connection"));
  EXPECT_EQ(Decode(recorded.new_state(), "test_thing").GetAttr("id").AsString(),
            "thing-throw-after-id");

  // A failed update answers the prior state, so the host keeps its record.
  Value prior = Create("test_thing", R"({"name": "a"})");
  plan = Plan("test_thing", prior, config);
  auto updated = Apply("test_thing", prior, plan, config);
  EXPECT_THAT(Diags(updated.diagnostics()),
              ElementsAre(HasSubstr("ERROR: internal error in ApplyResourceChange: boom")));
  EXPECT_EQ(Decode(updated.new_state(), "test_thing"), prior);

  store_->Edit([](StoreData& s) { s.objects["thing-a"]["throws"] = Value::Bool(true); });
  auto read = Read("test_thing", prior);
  EXPECT_THAT(Diags(read.diagnostics()),
              ElementsAre("ERROR: internal error in ReadResource: read blew up"));
  EXPECT_FALSE(read.has_new_state());
}

// Outside the operation (here the operation has returned and what encodes its
// state runs out of memory) an exception still answers the prior state, so
// the host keeps its record of the object.
TEST_F(ProviderServiceTest, AnExceptionAfterTheOperationStillAnswersThePriorState) {
  Value prior = Create("test_thing", R"({"name": "a"})");
  Value config = Config("test_thing", R"({"name": "huge-answer"})");
  auto plan = Plan("test_thing", prior, config);
  auto updated = Apply("test_thing", prior, plan, config);
  EXPECT_THAT(Diags(updated.diagnostics()),
              ElementsAre("ERROR: internal error in ApplyResourceChange: std::bad_alloc"));
  ASSERT_TRUE(updated.has_new_state());
  EXPECT_EQ(Decode(updated.new_state(), "test_thing"), prior);
}

// ---- ReadResource ----

TEST_F(ProviderServiceTest, ReadResource) {
  const std::string kPrivate = R"({"schema_version":"0","anything":[1,2]})";
  struct Case {
    const char* name;
    std::string type;
    Value state;
    std::vector<std::string> diagnostics;
    std::optional<std::string> id;  // of the answered state; "" for a null state; nullopt: none
    int reads, exists_calls;        // operations called
  };
  store_->Edit([](StoreData& s) {
    s.objects["thing-a"] = {{"name", Value::String("a-on-the-platform")}};
    s.objects["unreadable"] = {{"unreadable", Value::Bool(true)}};
  });
  const std::vector<Case> cases = {
      {"present",
       "test_thing",
       ThingState({{"id", Value::String("thing-a")}, {"name", Value::String("a")}}),
       {},
       "thing-a",
       1,
       0},
      {"the read clears the id",
       "test_thing",
       ThingState({{"id", Value::String("thing-gone")}, {"name", Value::String("a")}}),
       {},
       "",
       1,
       0},
      {"an empty id calls no operation",
       "test_thing",
       ThingState({{"id", Value::String("")}, {"name", Value::String("a")}}),
       {},
       "",
       0,
       0},
      {"a read error",
       "test_thing",
       ThingState({{"id", Value::String("unreadable")}}),
       {"ERROR: read refused"},
       std::nullopt,
       1,
       0},
      {"exists says gone",
       "test_exists",
       ThingState({{"id", Value::String("gone")}}),
       {},
       "",
       0,
       1},
      {"exists fails",
       "test_exists",
       ThingState({{"id", Value::String("broken")}}),
       {"ERROR: exists failed"},
       std::nullopt,
       0,
       1},
      {"exists says present",
       "test_exists",
       ThingState({{"id", Value::String("thing-a")}}),
       {},
       "thing-a",
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_->Edit([](StoreData& s) { s.reads = s.exists_calls = 0; });
    auto resp = Read(c.type, c.state, kPrivate);
    EXPECT_EQ(Diags(resp.diagnostics()), c.diagnostics);
    const StoreData seen = store_->Snapshot();
    EXPECT_EQ(seen.reads, c.reads);
    EXPECT_EQ(seen.exists_calls, c.exists_calls);
    if (!c.id) {
      EXPECT_FALSE(resp.has_new_state());
      continue;
    }
    EXPECT_EQ(resp.private_(), kPrivate);
    Value state = Decode(resp.new_state(), c.type);
    if (c.id->empty()) {
      EXPECT_TRUE(state.IsNull()) << state.DebugString();
    } else {
      EXPECT_EQ(state.GetAttr("id"), Value::String(*c.id));
      EXPECT_EQ(state.GetAttr("name"), Value::String("a-on-the-platform"));
      // Left unset by the read and null before: still null.
      EXPECT_TRUE(state.GetAttr("size").IsNull());
      EXPECT_TRUE(state.GetAttr("tags").IsNull());
    }
  }
}

// ---- ImportResourceState ----

TEST_F(ProviderServiceTest, ImportResourceState) {
  struct Imported {
    std::string type, id, name, private_json;
  };
  struct Case {
    const char* name;
    std::string type;
    std::vector<std::string> diagnostics;
    std::vector<Imported> resources;
  };
  // Every case imports the ID "x", so the second object of the multi-import is "x-other" under
  // another type. The private data carries the schema version even when it is 0, unlike the answer
  // of an apply. A case with a diagnostic expects no resources.
  const std::vector<Case> cases = {
      {"pass-through", "test_thing", {}, {{"test_thing", "x", "", R"({"schema_version":"0"})"}}},
      {"schema version above zero",
       "test_versioned",
       {},
       {{"test_versioned", "x", "", R"({"schema_version":"2"})"}}},
      {"an importer returning two resources, one of another type",
       "test_multiimport",
       {},
       {{"test_multiimport", "x", "imported", R"({"schema_version":"0"})"},
        {"test_thing", "x-other", "", R"({"schema_version":"0"})"}}},
      {"no importer",
       "test_noimport",
       {"ERROR: resource test_noimport doesn't support import"},
       {}},
      {"unknown type", "test_nope", {"ERROR: unknown resource type: test_nope"}, {}},
      {"a nil entry",
       "test_nilimport",
       {"ERROR: nil entry in ImportState results. This is always a bug with\n"
        "the resource that is being imported. Please report this as\n"
        "a bug to Quorvane."},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pb::ImportResourceState::Request req;
    req.set_type_name(c.type);
    req.set_id("x");
    pb::ImportResourceState::Response resp;
    ASSERT_TRUE(stub().ImportResourceState(Ctx().get(), req, &resp).ok());
    EXPECT_EQ(Diags(resp.diagnostics()), c.diagnostics);
    // Fatal, because the loop below indexes the answer by the expected count.
    ASSERT_EQ(resp.imported_resources_size(), static_cast<int>(c.resources.size()));
    for (size_t i = 0; i < c.resources.size(); ++i) {
      const auto& got = resp.imported_resources(static_cast<int>(i));
      const Imported& want = c.resources[i];
      EXPECT_EQ(got.type_name(), want.type);
      // Decoded by the type expected for this entry, which need not be the type that was
      // requested.
      Value state = Decode(got.state(), want.type);
      EXPECT_EQ(state.GetAttr("id"), Value::String(want.id));
      if (want.name.empty()) {
        EXPECT_TRUE(state.GetAttr("name").IsNull());
      } else {
        EXPECT_EQ(state.GetAttr("name"), Value::String(want.name));
      }
      EXPECT_EQ(Json(got.private_()), Json(want.private_json));
    }
  }
}

// ---- UpgradeResourceState ----

TEST_F(ProviderServiceTest, UpgradeResourceState) {
  struct Case {
    const char* name;
    std::string type;
    int64_t version;
    std::string json;
    std::map<std::string, std::string> flatmap;
    std::vector<std::string> diagnostics;
    // JSON of some attributes of the upgraded state; nullopt: no state.
    std::optional<std::map<std::string, std::string>> upgraded;
    std::string log;  // a line the call must log
  };
  const std::vector<Case> cases = {
      {"an empty raw state",
       "test_thing",
       0,
       "",
       {},
       {},
       std::nullopt,
       "[DEBUG] no state provided to upgrade"},
      {"a JSON state drops attributes the schema no longer has",
       "test_thing",
       0,
       R"({"id": "x", "name": "a", "gone": 1, "rule": [{"port": 80, "gone_too": true}]})",
       {},
       {},
       {{{"id", R"("x")"}, {"name", R"("a")"}, {"rule", R"([{"port":80,"proto":null}])"}}},
       "[DEBUG] attribute \"gone\" no longer present in schema"},
      {"a flat state of an older version is migrated",
       "test_versioned",
       0,
       "",
       {{"id", "x"}, {"old_name", "a"}, {"tags.%", "1"}, {"tags.k", "v"}},
       {},
       {{{"id", R"("x-migrated")"}, {"name", R"("a")"}, {"tags", R"({"k":"v"})"}}},
       ""},
      {"a migration error is the only diagnostic",
       "test_versioned",
       1,
       "",
       {{"id", "x"}, {"broken", "1"}},
       {"ERROR: cannot migrate"},
       std::nullopt,
       ""},
      {"undecodable JSON", "test_thing", 0, "{not json", {}, {"ERROR"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::LogCapture log;
    pb::UpgradeResourceState::Request req;
    req.set_type_name(c.type);
    req.set_version(c.version);
    req.mutable_raw_state()->set_json(c.json);
    for (const auto& [k, v] : c.flatmap) (*req.mutable_raw_state()->mutable_flatmap())[k] = v;
    pb::UpgradeResourceState::Response resp;
    ASSERT_TRUE(stub().UpgradeResourceState(Ctx().get(), req, &resp).ok());
    if (c.diagnostics == std::vector<std::string>{"ERROR"}) {
      ASSERT_EQ(resp.diagnostics_size(), 1);
      EXPECT_EQ(resp.diagnostics(0).severity(), pb::Diagnostic::ERROR);
    } else {
      EXPECT_EQ(Diags(resp.diagnostics()), c.diagnostics);
    }
    if (c.upgraded) {
      Value state = Decode(resp.upgraded_state(), c.type);
      for (const auto& [name, json] : *c.upgraded) {
        EXPECT_EQ(Json(framework::EncodeJson(state.GetAttr(name))), Json(json)) << name;
      }
    } else {
      EXPECT_FALSE(resp.has_upgraded_state());
    }
    if (!c.log.empty()) {
      EXPECT_THAT(log.Lines(), Contains(c.log));
    }
  }
}

// ---- ReadDataSource ----

TEST_F(ProviderServiceTest, ReadDataSource) {
  ASSERT_TRUE(host_->Configure(R"({"region": "sa"})"));
  const testsupport::HostSchema* ds = host_->DataSourceSchema("test_ds");
  ASSERT_NE(ds, nullptr);
  struct Case {
    const char* name;
    std::string type, config;
    std::vector<std::string> diagnostics;
    std::string id, result;  // empty id: no state expected
  };
  const std::vector<Case> cases = {
      {"no id set: \"-\"", "test_ds", R"({"query": "q"})", {}, "-", "found q"},
      {"the id set by the read",
       "test_ds",
       R"({"query": "with-id"})",
       {},
       "custom",
       "found with-id"},
      {"a read error", "test_ds", R"({"query": "fail"})", {"ERROR: lookup failed"}, "", ""},
      {"an unknown type",
       "test_nope",
       R"({"query": "q"})",
       {"ERROR: unknown data source: test_nope"},
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = testsupport::ConfigValue(ds->block, c.config);
    ASSERT_TRUE(config.ok());
    pb::ReadDataSource::Request req;
    req.set_type_name(c.type);
    req.mutable_config()->set_msgpack(framework::EncodeMsgpack(*config));
    pb::ReadDataSource::Response resp;
    ASSERT_TRUE(stub().ReadDataSource(Ctx().get(), req, &resp).ok());
    EXPECT_EQ(Diags(resp.diagnostics()), c.diagnostics);
    if (c.id.empty()) continue;
    auto state = framework::DecodeMsgpack(resp.state().msgpack(), ds->type);
    ASSERT_TRUE(state.ok()) << state.error().message();
    EXPECT_EQ(state->GetAttr("id"), Value::String(c.id));
    EXPECT_EQ(state->GetAttr("result"), Value::String(c.result));
    EXPECT_EQ(store_->Snapshot().region_seen, "sa");
  }
}

}  // namespace
