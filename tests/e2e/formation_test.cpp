// The formation resource through the real binary: create and update change
// the app's existing entry of one process type, the size is stored as the
// platform writes it, a change of type moves the resource to the other
// entry, delete makes no call, and import finds the entry by app and type.
#include "e2e/app_extras_fixture.h"
#include "support/schema_table.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testsupport::Body;
using testsupport::ErrorSummaries;
using testsupport::RequestLines;
using testsupport::Step;
using testsupport::StepRunner;

// The size goes in as the test spells it, so a test can give it in another letter case than the
// platform's.
std::string Config(const std::string& app, const std::string& type, int quantity,
                   const std::string& size) {
  return json({{"app", app}, {"type", type}, {"quantity", quantity}, {"size", size}}).dump();
}

class FormationTest : public testsupport::OneAppTest {
 public:
  // Names the app on which every test here works; app_id_, used below, comes from the base
  // fixture.
  FormationTest() : OneAppTest("form-app") {}

  // The app's entry of this process type as the platform holds it.
  json Entry(const std::string& type) {
    // Stays null if the app has no entry of this type. The entry is copied inside the callback, so
    // the caller gets a value and no pointer into the platform's state.
    json out;
    platform_.WithState([&](fake::FakeState& s) {
      for (json* e : fake::FormationEntries(s, app_id_)) {
        if ((*e)["type"] == type) out = *e;
      }
    });
    return out;
  }
  // Changes the entry directly in the platform, without the provider taking part. If the app has
  // no entry of this type, nothing changes and nothing is reported.
  void SetEntry(const std::string& type, int quantity, const std::string& size) {
    platform_.WithState([&](fake::FakeState& s) {
      for (json* e : fake::FormationEntries(s, app_id_)) {
        if ((*e)["type"] == type) {
          (*e)["quantity"] = quantity;
          (*e)["size"] = size;
        }
      }
    });
  }
};

// Only app forces replacement. type does not, and the test of a changed type below depends on
// that.
TEST_F(FormationTest, ServesItsSchema) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_formation",
      {
          {.path = "app", .type = "string", .required = true, .forces_replacement = true},
          {.path = "type", .type = "string", .required = true},
          {.path = "quantity", .type = "int", .required = true},
          {.path = "size", .type = "string", .required = true},
      }));
}

TEST_F(FormationTest, LivesThroughCreateUpdatesImportAndDestroy) {
  StepRunner formation(host(), "stratova_formation");
  // standard-1x is stored as the platform writes it, so the plans after the
  // apply (the step runner's) are empty.
  ASSERT_TRUE(formation.Apply(
      Step::Config(Config("form-app", "web", 2, "standard-1x")).WithNormalised({"size"})));
  // The create is a PATCH of an entry the app already has, and it sends both fields, with the size
  // already in the platform's spelling.
  const auto creates = platform_.RequestsTo("PATCH", "/apps/form-app/formation/web");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(Body(creates[0]), json({{"quantity", 2}, {"size", "Standard-1X"}}));
  // The app is looked up before the entry is changed.
  EXPECT_THAT(RequestLines(platform_.Requests()),
              testing::IsSupersetOf({"GET /apps/form-app", "PATCH /apps/form-app/formation/web"}));
  // The superset check above says nothing about order; this line makes the lookup of the app the
  // very first request.
  EXPECT_EQ(RequestLines(platform_.Requests()).front(), "GET /apps/form-app");
  // The resource takes the ID of the platform's entry, not the "app:type" pair that the import
  // uses.
  EXPECT_EQ(formation.Id(), Entry("web")["id"]);
  EXPECT_EQ(formation.Attr("size").AsString(), "Standard-1X");
  EXPECT_EQ(formation.Attr("quantity").AsInt(), 2);
  EXPECT_EQ(Entry("web")["quantity"], 2);

  struct Case {
    const char* name;
    std::string config;
    std::string path;  // of the PATCH
    json body;
  };
  // The cases build on each other. The first goes from quantity 2 to 0 with the size unchanged, so
  // its body is {"quantity": 0}. The second keeps the 0 and changes only the size, so its body has
  // no quantity. Changing the order or a value changes the bodies expected of the cases after it.
  const Case updates[] = {
      {"down to 0",
       Config("form-app", "web", 0, "standard-1x"),
       "/apps/form-app/formation/web",
       {{"quantity", 0}}},
      {"the size",
       Config("form-app", "web", 0, "performance-m"),
       "/apps/form-app/formation/web",
       {{"size", "Performance-M"}}},
  };
  for (const Case& c : updates) {
    SCOPED_TRACE(c.name);
    // Without this the PATCHes of the earlier steps would be counted as well.
    platform_.ClearRequests();
    ASSERT_TRUE(
        formation.Apply(Step::Config(c.config).WithNormalised({"size"}).ExpectingReplace(false)));
    const auto patches = platform_.RequestsTo("PATCH", c.path);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(Body(patches[0]), c.body);
  }
  // The second PATCH carried no quantity, so the 0 set by the first must still be there.
  EXPECT_EQ(Entry("web")["quantity"], 0);
  EXPECT_EQ(Entry("web")["size"], "Performance-M");

  // The import takes the app and the type, but the imported resource must end up with the entry's
  // own ID, as the next line checks.
  ASSERT_TRUE(formation.ImportAndVerify({.id = "form-app:web"}));
  EXPECT_EQ(formation.imported().GetAttr("id").AsString(), formation.Id());

  platform_.ClearRequests();
  ASSERT_TRUE(formation.Destroy());
  // Destroy only drops the resource from state: no request goes out, and the entry keeps its last
  // values.
  EXPECT_TRUE(platform_.Requests().empty());
  EXPECT_EQ(Entry("web")["quantity"], 0);
  // The message comes from another process and may arrive after Destroy returns, so the test waits
  // for it.
  EXPECT_TRUE(provider_.process().WaitForStderr(
      "[INFO] There is no DELETE for formation resource so this is a no-op. Resource will be "
      "removed from state.\n"));
}

// The resource then manages the other entry, which gets the configured
// quantity and size, whatever it had.
TEST_F(FormationTest, AChangeOfTypeMovesTheResourceToTheOtherEntry) {
  StepRunner formation(host(), "stratova_formation");
  ASSERT_TRUE(formation.Apply(
      Step::Config(Config("form-app", "web", 2, "standard-2x")).WithNormalised({"size"})));
  // Gives the worker entry values that differ from the configuration in both fields. The
  // configured quantity and size are the same as for web, so an update that sent only what changed
  // in the configuration would leave worker at 5 and Performance-L.
  SetEntry("worker", 5, "Performance-L");

  platform_.ClearRequests();
  ASSERT_TRUE(formation.Apply(Step::Config(Config("form-app", "worker", 2, "standard-2x"))
                                  .WithNormalised({"size"})
                                  .ExpectingReplace(false)));
  const auto patches = platform_.RequestsTo("PATCH", "/apps/form-app/formation/worker");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(Body(patches[0]), json({{"quantity", 2}, {"size", "Standard-2X"}}));
  // The ID in state moves along with the type to the worker entry.
  EXPECT_EQ(formation.Id(), Entry("worker")["id"]);
  EXPECT_EQ(Entry("worker")["quantity"], 2);
  EXPECT_EQ(Entry("worker")["size"], "Standard-2X");
  // The entry left behind keeps what it had.
  EXPECT_EQ(Entry("web")["quantity"], 2);
  ASSERT_TRUE(formation.Destroy());
}

// A configured 0 is sent like any other quantity.
TEST_F(FormationTest, ACreateWithQuantityZeroScalesTheEntryDown) {
  StepRunner formation(host(), "stratova_formation");
  // The entry starts at 1, so the 0 found later is the work of this create.
  ASSERT_EQ(Entry("web")["quantity"], 1);
  ASSERT_TRUE(formation.Apply(
      Step::Config(Config("form-app", "web", 0, "Standard-1X")).WithNormalised({"size"})));
  // at(0) throws if no PATCH was sent. The body must name the quantity 0 and not drop it as if it
  // were unset.
  EXPECT_EQ(Body(platform_.RequestsTo("PATCH", "/apps/form-app/formation/web").at(0)),
            json({{"quantity", 0}, {"size", "Standard-1X"}}));
  EXPECT_EQ(Entry("web")["quantity"], 0);
  EXPECT_EQ(formation.Attr("quantity").AsInt(), 0);
  ASSERT_TRUE(formation.Destroy());
}

// An app named by its ID stays so in state: reading it back as the app's
// name would replace the resource at every run. An import by the app's ID
// records the ID too, so the same configuration plans nothing after it.
TEST_F(FormationTest, AnAppNamedByItsIDPlansNoReplacement) {
  StepRunner formation(host(), "stratova_formation");
  const Step by_id = Step::Config(Config(app_id_, "web", 1, "hobby")).WithNormalised({"size"});
  ASSERT_TRUE(formation.Apply(by_id));
  EXPECT_EQ(formation.Attr("app").AsString(), app_id_);
  EXPECT_EQ(formation.Attr("size").AsString(), "Hobby");
  ASSERT_TRUE(formation.ImportAndVerify({.id = app_id_ + ":web"}));
  formation.AdoptImported();
  ASSERT_TRUE(formation.Apply(by_id.ExpectingReplace(false)));
  EXPECT_FALSE(formation.last_applied());
  ASSERT_TRUE(formation.Destroy());
}

// Quantities the platform cannot be asked for. Beyond the 64-bit range a
// number was sent as 9223372036854775807 and NaN as 0 (scaling the process to
// none); below 0 there are no dynos to run.
struct BadQuantity {
  const char* name;
  const char* json;  // as the configuration writes it
  std::string error;
};
const std::string kRange =
    "quantity: must be a whole number from -9223372036854775808 to 9223372036854775807, got ";
const BadQuantity kBadQuantities[] = {
    {"2^63", "9223372036854775808", kRange + "9223372036854775808"},
    {"1e308", "1e308", kRange + "1e+308"},
    {"infinity", R"("+Inf")", "quantity: must be a whole number, got +Inf"},
    {"NaN", R"("NaN")", "quantity: must be a whole number, got NaN"},
    {"1.5", "1.5", "quantity: must be a whole number, got 1.5"},
    {"-1", "-1", "expected quantity to be at least (0), got -1"},
};

std::string WithQuantity(const char* quantity) {
  return std::string(R"({"app": "form-app", "type": "web", "size": "Standard-1X", "quantity": )") +
         quantity + "}";
}

// Known when the configuration is validated and planned: refused by both,
// with nothing sent to the platform.
TEST_F(FormationTest, AKnownQuantityThatIsNoCountOfDynosIsRefusedAtValidationAndPlan) {
  const framework::Value none = framework::Value::Null(host().ResourceSchema("stratova_formation")->type);
  for (const BadQuantity& q : kBadQuantities) {
    SCOPED_TRACE(q.name);
    platform_.ClearRequests();
    StepRunner formation(host(), "stratova_formation");
    ASSERT_TRUE(formation.Apply({.config = WithQuantity(q.json), .expect_error = q.error}));
    EXPECT_THAT(ErrorSummaries(formation.diagnostics()), ElementsAre(q.error));

    // A host that plans without validating first.
    auto plan = testsupport::PlanResource(host(), "stratova_formation", none, WithQuantity(q.json));
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_THAT(ErrorSummaries(plan->diagnostics), ElementsAre(q.error));
    ASSERT_EQ(plan->diagnostics.size(), 1u);
    EXPECT_EQ(framework::FormatPath(plan->diagnostics[0].attribute.value_or(framework::AttributePath{})),
              "quantity");
    EXPECT_TRUE(platform_.Requests().empty());
  }
}

// Unknown when the configuration is validated and planned (it comes from
// another resource), the quantity arrives with the apply: refused there,
// before any call, for a create and for an update alike.
TEST_F(FormationTest, AQuantityKnownOnlyAtApplyIsRefusedBeforeAnyCall) {
  StepRunner existing(host(), "stratova_formation");
  ASSERT_TRUE(existing.Apply({.config = WithQuantity("1")}));
  const std::string id = existing.Id();
  for (const BadQuantity& q : kBadQuantities) {
    SCOPED_TRACE(q.name);
    platform_.ClearRequests();
    StepRunner created(host(), "stratova_formation");
    ASSERT_TRUE(created.Apply(
        {.config = WithQuantity(q.json), .expect_error = q.error, .unknown_at_plan = {"quantity"}}));
    // The apply's error, then that of the next run's plan, which knows the value.
    EXPECT_THAT(ErrorSummaries(created.diagnostics()), ElementsAre(q.error, q.error));
    EXPECT_TRUE(created.last_applied());
    EXPECT_TRUE(created.state().IsNull());

    ASSERT_TRUE(existing.Apply(
        {.config = WithQuantity(q.json), .expect_error = q.error, .unknown_at_plan = {"quantity"}}));
    EXPECT_THAT(ErrorSummaries(existing.diagnostics()), ElementsAre(q.error, q.error));
    EXPECT_TRUE(existing.last_applied());
    EXPECT_EQ(existing.Id(), id);
    EXPECT_EQ(existing.Attr("quantity").AsInt(), 1);

    EXPECT_TRUE(platform_.RequestsTo("PATCH", "/apps/form-app/formation/web").empty());
    EXPECT_EQ(Entry("web")["quantity"], 1);
  }
  // A sound quantity known only at apply goes through.
  ASSERT_TRUE(existing.Apply({.config = WithQuantity("4"), .unknown_at_plan = {"quantity"}}));
  EXPECT_EQ(Entry("web")["quantity"], 4);
  ASSERT_TRUE(existing.Destroy());
}

TEST_F(FormationTest, AMissingAppIsReportedBeforeAnyFormationCall) {
  StepRunner formation(host(), "stratova_formation");
  // Clears the list so that the check below can show the lookup of the app as the only request.
  platform_.ClearRequests();
  ASSERT_TRUE(formation.Apply({.config = Config("no-app", "web", 1, "Hobby"),
                               .expect_error = "[ERROR] Your app does not exist"}));
  EXPECT_THAT(ErrorSummaries(formation.diagnostics()),
              ElementsAre("[ERROR] Your app does not exist"));
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("GET /apps/no-app"));
  EXPECT_TRUE(formation.state().IsNull());
}

TEST_F(FormationTest, AFailedUpdateKeepsThePreviousValues) {
  StepRunner formation(host(), "stratova_formation");
  ASSERT_TRUE(formation.Apply(
      Step::Config(Config("form-app", "web", 1, "standard-1x")).WithNormalised({"size"})));
  // Only one PATCH fails, so the same configuration can succeed on the second try.
  platform_.FailOnce("PATCH", "/apps/form-app/formation/web", 422, "invalid_params",
                     "Cannot scale to 3 dynos.");
  const std::string changed = Config("form-app", "web", 3, "standard-2x");
  ASSERT_TRUE(formation.Apply(
      Step::Config(changed).WithNormalised({"size"}).ExpectingError("Cannot scale to 3 dynos.")));
  EXPECT_THAT(ErrorSummaries(formation.diagnostics()),
              ElementsAre("Patch " + platform_.URL() +
                          "/apps/form-app/formation/web: Cannot scale to 3 dynos."));
  // State keeps 1 and Standard-1X although the configuration asked for 3 and standard-2x, so the
  // next run still sees a difference and sends the update again.
  EXPECT_EQ(formation.Attr("quantity").AsInt(), 1);
  EXPECT_EQ(formation.Attr("size").AsString(), "Standard-1X");

  ASSERT_TRUE(formation.Apply(Step::Config(changed).WithNormalised({"size"})));
  EXPECT_EQ(Entry("web")["quantity"], 3);
  ASSERT_TRUE(formation.Destroy());
}

TEST_F(FormationTest, ReadAndImportFailures) {
  const std::string url = platform_.URL();
  StepRunner formation(host(), "stratova_formation");
  ASSERT_TRUE(formation.Apply(
      Step::Config(Config("form-app", "web", 1, "standard-1x")).WithNormalised({"size"})));

  // The path stops before the entry's ID, yet it covers the GET by ID that the read sends.
  platform_.FailOnce("GET", "/apps/form-app/formation/", 503, "unavailable",
                     "Service unavailable.");
  // The call itself succeeds and the platform's error comes back in the diagnostics, with a null
  // state in the result.
  auto read = testsupport::ReadResource(host(), "stratova_formation", formation.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("error retrieving formation: Get " + url + "/apps/form-app/formation/" +
                          formation.Id() + ": Service unavailable."));
  EXPECT_TRUE(read->state.IsNull());

  EXPECT_TRUE(
      formation.ImportAndVerify({.id = "form-app",
                                 .expect_error = "error: Import composite ID requires two parts "
                                                 "separated by colon, eg x:y"}));
  // This ID has both parts, so the split succeeds and the error comes from the platform, because
  // the app has no entry of type clock. The expected text is only part of the message; the check
  // below compares all of it.
  EXPECT_TRUE(formation.ImportAndVerify(
      {.id = "form-app:clock", .expect_error = "Couldn't find that formation."}));
  EXPECT_THAT(ErrorSummaries(formation.diagnostics()),
              ElementsAre("Get " + url +
                          "/apps/form-app/formation/clock: Couldn't find that "
                          "formation."));
  ASSERT_TRUE(formation.Destroy());
}

}  // namespace
