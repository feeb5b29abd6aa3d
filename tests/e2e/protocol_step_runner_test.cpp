// The acceptance step runner itself: a full sequence over a resource that
// keeps its objects in memory passes, and each broken promise a provider can
// make is caught with a message that says what broke.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "base/mutex.h"
#include "framework/provider_definition.h"
#include "framework/resource_data.h"
#include "support/in_process_provider.h"
#include "support/step_runner.h"

namespace {

using framework::Attribute;
using framework::Meta;
using framework::ResourceData;
using framework::Schema;
using framework::Value;
using ::testing::HasSubstr;
using testsupport::Host;
using testsupport::ImportStep;
using testsupport::Step;
using testsupport::StepRunner;

// Faults a provider can have, switched on one at a time.
enum class Fault {
  kNone,
  kReadLosesTags,       // a refresh finds them gone: the next plan puts them back
  kCreateShoutsName,    // applies something other than what it planned
  kSerialKnownAtPlan,   // a customize-diff hook plans a computed value
  kLowercaseNote,       // a state function normalises a configured value
  kUpdateClaimsSecret,  // a refused update writes the refused value into the state
};

struct Store {
  base::Mutex mu;
  std::map<std::string, std::map<std::string, Value>> objects QV_GUARDED_BY(mu);
  int next QV_GUARDED_BY(mu) = 1;

  std::map<std::string, std::map<std::string, Value>> Objects() {
    base::MutexLock lock(mu);
    return objects;
  }
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can become.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::shared_ptr<framework::Provider> MemoryProvider(std::shared_ptr<Store> store,
                                                    Fault fault = Fault::kNone) {
  Attribute note = Attribute::String().Optional();
  if (fault == Fault::kLowercaseNote) {
    note = note.WithStateFunc([](const Value& v) { return Lower(v.AsString()); });
  }
  framework::Resource r;
  r.schema = Schema{
      {"name", Attribute::String().Required()},
      {"size", Attribute::Int().Optional().ForcesReplacement()},
      {"tags", Attribute::Map(Attribute::String()).Optional()},
      {"note", note},
      // The platform never reports it back, so an import cannot restore it.
      {"secret", Attribute::String().Optional().Sensitive()},
      {"serial", Attribute::String().Computed()},
      {"rule", Attribute::ListOf(Schema{
                                     {"port", Attribute::Int().Required()},
                                     {"proto", Attribute::String().Optional().Computed()},
                                 })
                   .Optional()},
  };
  const std::vector<std::string> kept = {"name", "size", "tags", "note", "rule"};
  r.read = [store, fault](ResourceData& d, const Meta&) -> base::Error {
    base::MutexLock lock(store->mu);
    auto it = store->objects.find(d.Id());
    if (it == store->objects.end()) {
      d.SetId("");
      return {};
    }
    for (const auto& [k, v] : it->second) (void)d.Set(k, v);
    if (fault == Fault::kReadLosesTags && !d.IsNewResource()) {
      (void)d.Set("tags", std::map<std::string, std::string>{});
    }
    return {};
  };
  auto save = [store, kept, fault](ResourceData& d) {
    base::MutexLock lock(store->mu);
    auto& object = store->objects[d.Id()];
    for (const std::string& k : kept) object[k] = d.Get(k);
    if (fault == Fault::kCreateShoutsName) {
      std::string name = d.GetString("name");
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return std::toupper(c); });
      object["name"] = Value::String(name);
    }
    // The platform fills in what the configuration leaves open.
    std::vector<Value> rules;
    for (const Value& rule : object["rule"].Elements()) {
      std::map<std::string, Value> attrs = rule.Entries();
      if (attrs["proto"].AsString().empty()) attrs["proto"] = Value::String("tcp");
      rules.push_back(Value::Object(rule.type(), attrs));
    }
    object["rule"] = Value::List(object["rule"].type().Element(), rules);
  };
  r.create = [store, save, read = r.read](ResourceData& d, const Meta& meta) -> base::Error {
    if (d.GetString("name") == "refused") return base::Error::New("the platform refused the item");
    {
      base::MutexLock lock(store->mu);
      d.SetId("item-" + std::to_string(store->next++));
    }
    save(d);
    (void)d.Set("serial", "serial-" + d.Id());
    {
      base::MutexLock lock(store->mu);
      store->objects[d.Id()]["serial"] = Value::String("serial-" + d.Id());
    }
    return read(d, meta);
  };
  r.update = [save, read = r.read, fault](ResourceData& d, const Meta& meta) -> base::Error {
    if (fault == Fault::kUpdateClaimsSecret && d.GetString("secret") == "refused") {
      (void)d.Set("secret", "refused");
      return base::Error::New("the platform refused the secret");
    }
    save(d);
    return read(d, meta);
  };
  r.del = [store](ResourceData& d, const Meta&) -> base::Error {
    base::MutexLock lock(store->mu);
    store->objects.erase(d.Id());
    return {};
  };
  r.importer = framework::Importer::PassThrough();
  if (fault == Fault::kSerialKnownAtPlan) {
    r.customize_diff = [](framework::ResourceDiff& diff, const Meta&) -> base::Error {
      if (diff.Id().empty()) return diff.SetNew("serial", "planned-serial");
      return {};
    };
  }
  auto p = std::make_shared<framework::Provider>();
  p->resources.Add("test_item", r);
  framework::DataSource ds;
  ds.schema =
      Schema{{"name", Attribute::String().Required()}, {"size", Attribute::Int().Computed()}};
  ds.read = [store](ResourceData& d, const Meta&) -> base::Error {
    base::MutexLock lock(store->mu);
    for (const auto& [id, object] : store->objects) {
      if (object.at("name").AsString() == d.GetString("name")) {
        d.SetId(id);
        (void)d.Set("size", object.at("size"));
        return {};
      }
    }
    return base::Error::New("no item named " + d.GetString("name"));
  };
  p->data_sources.Add("test_item", ds);
  return p;
}

// Serve has to run first in each test, as the pointers are null until then. Members are destroyed
// in reverse order, so the host goes before the server whose channel it uses.
class StepRunnerTest : public ::testing::Test {
 protected:
  // Each call starts over with an empty store, so ids begin at item-1 again and one case of a loop
  // cannot affect the next.
  void Serve(Fault fault = Fault::kNone) {
    store_ = std::make_shared<Store>();
    server_ = std::make_unique<testsupport::InProcessProvider>(MemoryProvider(store_, fault));
    host_ = std::make_unique<Host>(server_->channel());
    ASSERT_TRUE(host_->Configure());
  }

  std::shared_ptr<Store> store_;
  std::unique_ptr<testsupport::InProcessProvider> server_;
  std::unique_ptr<Host> host_;
};

TEST_F(StepRunnerTest, FullSequencePasses) {
  Serve();
  StepRunner item(*host_, "test_item");
  ASSERT_TRUE(item.Apply(Step::Config(R"({"name": "a", "size": 1, "rule": [{"port": 80}]})")));
  const std::string first_id = item.Id();
  EXPECT_EQ(first_id, "item-1");
  EXPECT_EQ(item.Attr("serial"), Value::String("serial-item-1"));
  EXPECT_EQ(item.Attr("rule.0.proto"), Value::String("tcp"));
  EXPECT_TRUE(item.last_applied());

  // The same configuration again: nothing to apply.
  ASSERT_TRUE(item.Apply(Step::Config(R"({"name": "a", "size": 1, "rule": [{"port": 80}]})")));
  EXPECT_FALSE(item.last_applied());

  ASSERT_TRUE(item.Apply(
      Step::Config(R"({"name": "a", "size": 1, "tags": {"k": "v"}, "rule": [{"port": 80}]})")
          .ExpectingReplace(false)));
  EXPECT_EQ(item.Id(), first_id);
  EXPECT_EQ(item.Attr("tags.k"), Value::String("v"));

  ASSERT_TRUE(item.Apply(
      Step::Config(R"({"name": "a", "size": 2, "tags": {"k": "v"}})").ExpectingReplace(true)));
  EXPECT_NE(item.Id(), first_id);
  EXPECT_EQ(store_->Objects().count(first_id), 0u) << "the replacement destroys the old object";

  ASSERT_TRUE(item.ImportAndVerify(ImportStep::Id(item.Id())));
  EXPECT_EQ(item.imported().GetAttr("tags"), item.Attr("tags"));

  Value found;
  ASSERT_TRUE(host_->ReadDataSource("test_item", R"({"name": "a"})", &found));
  EXPECT_EQ(found.GetAttr("size"), Value::Int(2));

  ASSERT_TRUE(item.Destroy());
  EXPECT_TRUE(item.state().IsNull());
  EXPECT_TRUE(store_->Objects().empty());
}

// One runner serves all cases. The first three create nothing; the last one does create "fine",
// although its step fails for want of an error, and the closing Destroy removes it.
TEST_F(StepRunnerTest, ExpectedErrors) {
  Serve();
  StepRunner item(*host_, "test_item");
  struct Case {
    const char* name;
    Step step;
    std::string problem;  // empty: the step passes
  };
  const std::vector<Case> cases = {
      {"a validation error", Step::Config(R"({})").ExpectingError("required field is not set"), ""},
      {"an apply error", Step::Config(R"({"name": "refused"})").ExpectingError("refused the item"),
       ""},
      {"another error than the expected one",
       Step::Config(R"({"name": "refused"})").ExpectingError("something else"),
       "apply: the platform refused the item"},
      {"no error at all", Step::Config(R"({"name": "fine"})").ExpectingError("refused"),
       "expected an error containing \"refused\", but none came"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = item.Apply(c.step);
    if (c.problem.empty()) {
      EXPECT_TRUE(r);
    } else {
      EXPECT_FALSE(r);
      EXPECT_THAT(r.message(), HasSubstr(c.problem));
    }
  }
  ASSERT_TRUE(item.Destroy());
}

TEST_F(StepRunnerTest, CatchesBrokenPromises) {
  struct Case {
    const char* name;
    Fault fault;
    Step step;
    std::string problem;
  };
  // In the first case the create succeeds with k = "v"; the refresh then empties tags, so the
  // following plan wants to add them again, which is the difference the message quotes.
  const std::vector<Case> cases = {
      {"a read that loses an attribute", Fault::kReadLosesTags,
       Step::Config(R"({"name": "a", "tags": {"k": "v"}})"),
       "tags: prior {}, planned {\"k\" = \"v\"}"},
      {"an apply that differs from its plan", Fault::kCreateShoutsName,
       Step::Config(R"({"name": "a"})"), "apply: name was planned as \"a\" but applied as \"A\""},
      {"a computed value known at plan time", Fault::kSerialKnownAtPlan,
       Step::Config(R"({"name": "a"})"),
       "plan: computed serial is planned as \"planned-serial\", not as unknown"},
      {"a normalised value not declared", Fault::kLowercaseNote,
       Step::Config(R"({"name": "a", "note": "LOUD"})"),
       "plan: note is planned as \"loud\", configured \"LOUD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before the runner is built, since it replaces the host that the runner works on.
    Serve(c.fault);
    StepRunner item(*host_, "test_item");
    auto r = item.Apply(c.step);
    EXPECT_FALSE(r);
    EXPECT_THAT(r.message(), HasSubstr(c.problem));
  }
}

// Repeats two faults and configurations that fail in CatchesBrokenPromises; the declaration on the
// step is all that differs.
TEST_F(StepRunnerTest, DeclaredExceptionsPass) {
  struct Case {
    const char* name;
    Fault fault;
    Step step;
  };
  const std::vector<Case> cases = {
      {"a declared normalised attribute", Fault::kLowercaseNote,
       Step::Config(R"({"name": "a", "note": "LOUD"})").WithNormalised({"note"})},
      {"a declared known computed value", Fault::kSerialKnownAtPlan,
       Step::Config(R"({"name": "a"})").WithKnownAtPlan({"serial"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.fault);
    StepRunner item(*host_, "test_item");
    EXPECT_TRUE(item.Apply(c.step));
  }
}

// The secret is never read back, so only the failed apply's answer can
// tell the next run that the change is still to be made.
TEST_F(StepRunnerTest, AFailedApplyMustLeaveTheChangeToTheNextRun) {
  Serve(Fault::kUpdateClaimsSecret);
  StepRunner item(*host_, "test_item");
  ASSERT_TRUE(item.Apply(Step::Config(R"({"name": "a", "secret": "s"})")));
  const Step refused =
      Step::Config(R"({"name": "a", "secret": "refused"})").ExpectingError("refused the secret");
  // The expected error does come, so the step fails on the check after it: the state already says
  // "refused", the configuration says the same, and the next plan finds nothing to do.
  auto lost = item.Apply(refused);
  EXPECT_FALSE(lost);
  EXPECT_THAT(lost.message(),
              HasSubstr("plan after the failed apply is empty: the state answered by the failed "
                        "apply records the refused change as made"));
  ASSERT_TRUE(item.Destroy());

  // Declared: the change reached the platform before the failure.
  StepRunner declared(*host_, "test_item");
  ASSERT_TRUE(declared.Apply(Step::Config(R"({"name": "b", "secret": "s"})")));
  Step made = refused;
  made.changed_despite_error = true;
  EXPECT_TRUE(declared.Apply(made));
  ASSERT_TRUE(declared.Destroy());
}

TEST_F(StepRunnerTest, ImportComparesWithTheStateExceptIgnoredAttributes) {
  Serve();
  StepRunner item(*host_, "test_item");
  ASSERT_TRUE(item.Apply(Step::Config(R"({"name": "a", "secret": "s"})")));
  // The store never had the secret, so the import yields null where the state has "s".
  auto mismatch = item.ImportAndVerify(ImportStep::Id(item.Id()));
  EXPECT_FALSE(mismatch);
  EXPECT_THAT(mismatch.message(),
              HasSubstr("import: secret is \"s\" in state but imported as null"));
  EXPECT_TRUE(item.ImportAndVerify(ImportStep::Id(item.Id()).Ignoring({"secret"})));
  auto missing = item.ImportAndVerify(ImportStep::Id("item-404"));
  EXPECT_FALSE(missing);
  EXPECT_THAT(missing.message(), HasSubstr("read after import: nothing found for \"item-404\""));
}

// What the fixtures' log scans look for without a test naming it: the
// sensitive values of the configurations sent, not the other values.
TEST_F(StepRunnerTest, TheHostNotesTheSensitiveValuesOfWhatItSends) {
  Serve();
  StepRunner item(*host_, "test_item");
  ASSERT_TRUE(item.Apply(
      Step::Config(R"({"name": "visible-name", "note": "visible-note", "secret": "s3cret-noted"})")));
  EXPECT_THAT(host_->SensitiveValues(), ::testing::ElementsAre("s3cret-noted"));
  ASSERT_TRUE(item.Destroy());
}

// Calls the function directly, without a provider or a host. The flags after each type begin with
// required, optional and computed, in that order.
TEST(ProposedNewStateTest, TakesPriorValuesOnlyForComputedAttributesLeftNull) {
  using framework::Type;
  testsupport::HostBlock rule;
  rule.attributes["port"] = {Type::Number(), true, false, false, false};
  rule.attributes["proto"] = {Type::String(), false, true, true, false};
  testsupport::HostBlock block;
  block.attributes["name"] = {Type::String(), false, true, false, false};
  block.attributes["serial"] = {Type::String(), false, false, true, false};
  block.attributes["label"] = {Type::String(), false, true, true, false};
  // The same nested block is used once as a list and once as a set, so the cases differ only in
  // how blocks are matched.
  block.blocks["rules"] = {false, 0, 0, std::make_shared<testsupport::HostBlock>(rule)};
  block.blocks["rule_set"] = {true, 0, 0, std::make_shared<testsupport::HostBlock>(rule)};
  auto value = [&](const std::string& json) {
    auto v = testsupport::ConfigValue(block, json);
    EXPECT_TRUE(v.ok()) << v.error().message();
    return *v;
  };
  struct Case {
    const char* name;
    std::string prior, config, want;
  };
  // In the list case port 9 takes "udp" from index 0 although the port changed. In the set case
  // port 2 finds its prior block and takes "tcp", while port 3 matches none and its proto stays
  // null.
  const std::vector<Case> cases = {
      {"computed left null takes the prior value; plain attributes follow the configuration",
       R"({"name": "old", "serial": "s1", "label": "l1"})", R"({})",
       R"({"serial": "s1", "label": "l1"})"},
      {"a configured computed attribute wins", R"({"serial": "s1", "label": "l1"})",
       R"({"label": "mine"})", R"({"serial": "s1", "label": "mine"})"},
      {"list blocks match by index",
       R"({"rules": [{"port": 1, "proto": "udp"}, {"port": 2, "proto": "tcp"}]})",
       R"({"rules": [{"port": 9}]})", R"({"rules": [{"port": 9, "proto": "udp"}]})"},
      {"set blocks match by their attributes that are not computed",
       R"({"rule_set": [{"port": 1, "proto": "udp"}, {"port": 2, "proto": "tcp"}]})",
       R"({"rule_set": [{"port": 2}, {"port": 3}]})",
       R"({"rule_set": [{"port": 2, "proto": "tcp"}, {"port": 3}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value got = testsupport::ProposedNewState(block, value(c.prior), value(c.config));
    EXPECT_EQ(got, value(c.want)) << got.DebugString();
  }
  // A null configuration stands for a destroy, so the result is null as well and no prior value is
  // carried over.
  EXPECT_TRUE(
      testsupport::ProposedNewState(block, value("{}"), Value::Null(block.ImpliedType())).IsNull());
}

}  // namespace
