// The pipeline and pipeline coupling resources through the real binary: the
// create that renames to the same name, renames in place, imports by
// identifier, the stage and UUID validations, the app read back by name, and
// the platform's failures in the types' own words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "e2e/app_extras_fixture.h"
#include "e2e/resource_test.h"
#include "support/fake_platform_state.h"
#include "support/provider_fixture.h"
#include "support/schema_table.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testsupport::Body;
using testsupport::ErrorSummaries;
using testsupport::RequestLines;
using testsupport::StepRunner;

class PipelineTest : public testsupport::ResourceTest {
 public:
  // A pipeline made directly on the platform; returns its identifier.
  size_t Count(const std::string& kind) {
    size_t n = 0;
    platform_.WithState([&](fake::FakeState& s) { n = s.objects[kind].size(); });
    return n;
  }
};

TEST_F(PipelineTest, ServesTheSchemas) {
  // `name` is listed without `forces_replacement`, which is what allows the rename in place tested
  // below.
  EXPECT_TRUE(
      testsupport::ServedSchemaMatches(host(), "stratova_pipeline",
                                       {
                                           {.path = "name", .type = "string", .required = true},
                                       }));
  // `pipeline` and `stage` are validated, so arbitrary text would be refused. The samples give two
  // different values for each that pass those checks.
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_pipeline_coupling",
      {
          {.path = "app", .type = "string", .required = true, .forces_replacement = true},
          {.path = "pipeline", .type = "string", .required = true, .forces_replacement = true},
          {.path = "stage", .type = "string", .required = true, .forces_replacement = true},
          {.path = "app_id", .type = "string", .computed = true},
      },
      {.samples = {{"pipeline",
                    {R"("9d9a3a52-41c5-4c1e-9d3c-2d6c1e1f2a01")",
                     R"("0f6c3b8e-5d1a-4a8e-b1c4-6a7e9c2d3b40")"}},
                   {"stage", {R"("staging")", R"("production")"}}}}));
}

// The steps build on one another: the import expects the name the rename left behind, and the
// final count of 0 holds because this is the only pipeline on the platform.
TEST_F(PipelineTest, PipelineLivesThroughCreateRenameImportAndDestroy) {
  StepRunner pipeline(host(), "stratova_pipeline");
  ASSERT_TRUE(pipeline.Apply({.config = R"({"name": "delivery"})"}));
  const std::string id = pipeline.Id();
  ASSERT_FALSE(id.empty());
  // Create, an update with the same name, then the read.
  const auto created = platform_.Requests();
  // This must stop the test before `begin() + 3` is formed, which would run past the end of a
  // shorter log. It asks for at least three because the step runner's own refresh adds further
  // reads after the create.
  ASSERT_GE(created.size(), 3u);
  EXPECT_THAT(RequestLines({created.begin(), created.begin() + 3}),
              ElementsAre("POST /pipelines", "PATCH /pipelines/" + id, "GET /pipelines/" + id));
  EXPECT_EQ(Body(created[0]), json({{"name", "delivery"}}));
  // The second request carries the name the create already set, so the PATCH is sent even though
  // it changes nothing.
  EXPECT_EQ(Body(created[1]), json({{"name", "delivery"}}));
  // The log line travels over stderr, apart from the answer to the call, so it may arrive later
  // and has to be waited for.
  EXPECT_TRUE(provider_.process().WaitForStderr("[INFO] Pipeline ID: " + id + "\n"));

  // A rename is one PATCH under the same identifier.
  platform_.ClearRequests();
  ASSERT_TRUE(pipeline.Apply({.config = R"({"name": "delivery-2"})", .expect_replace = false}));
  // A replacement would have received a new identifier, so an equal one shows that the same
  // pipeline was renamed.
  EXPECT_EQ(pipeline.Id(), id);
  // Filtering by method and path leaves out the refresh reads. The create also sent a PATCH to
  // this path, so without clearing the log the count would be 2 instead of 1.
  const auto renames = platform_.RequestsTo("PATCH", "/pipelines/" + id);
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(Body(renames[0]), json({{"name", "delivery-2"}}));

  // Imported by identifier: that identifier and the platform's name.
  ASSERT_TRUE(pipeline.ImportAndVerify({.id = id}));
  EXPECT_EQ(pipeline.imported().GetAttr("id").AsString(), id);
  EXPECT_EQ(pipeline.imported().GetAttr("name").AsString(), "delivery-2");
  // By name the platform finds it too, and the ID stays what was written.
  ASSERT_TRUE(pipeline.ImportAndVerify({.id = "delivery-2", .ignore = {"id"}}));
  // The applied state holds the platform's identifier and this import holds "delivery-2", so the
  // comparison inside ImportAndVerify has to ignore `id`.
  EXPECT_EQ(pipeline.imported().GetAttr("id").AsString(), "delivery-2");

  // The two imports have added reads to the log, and the exact list below allows nothing but the
  // DELETE.
  platform_.ClearRequests();
  ASSERT_TRUE(pipeline.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("DELETE /pipelines/" + id));
  EXPECT_EQ(Count("pipelines"), 0u);
  EXPECT_TRUE(provider_.process().WaitForStderr("[INFO] Deleting pipeline: " + id + "\n"));
}

// A pipeline imported by name is known by that name until a rename, which
// moves the ID to the pipeline's identifier: the old name would name
// nothing, and every later refresh and the destroy would fail. A refused
// rename leaves the name, which still names the pipeline.
TEST_F(PipelineTest, ARenameAfterAnImportByNameMovesTheIDToTheIdentifier) {
  StepRunner pipeline(host(), "stratova_pipeline");
  ASSERT_TRUE(pipeline.Apply({.config = R"({"name": "delivery"})"}));
  const std::string id = pipeline.Id();

  struct Case {
    const char* imported_as;
    const char* renamed_to;
    bool refused;
  };
  const Case cases[] = {
      {"delivery", "shipping", false},
      {"shipping", "dispatch", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imported_as);
    ASSERT_TRUE(pipeline.ImportAndVerify({.id = c.imported_as, .ignore = {"id"}}));
    pipeline.AdoptImported();
    const std::string config = json({{"name", c.renamed_to}}).dump();
    platform_.ClearRequests();
    if (c.refused) {
      platform_.FailOnce("PATCH", std::string("/pipelines/") + c.imported_as, 403, "forbidden",
                         "You do not own this pipeline.");
      ASSERT_TRUE(pipeline.Apply({.config = config, .expect_error = "do not own"}));
      EXPECT_EQ(pipeline.Id(), c.imported_as);
    }
    ASSERT_TRUE(pipeline.Apply({.config = config, .expect_replace = false}));
    EXPECT_EQ(pipeline.Id(), id);
    EXPECT_EQ(pipeline.Attr("name").AsString(), c.renamed_to);
    EXPECT_THAT(
        RequestLines(platform_.RequestsTo("PATCH", std::string("/pipelines/") + c.imported_as)),
        SizeIs(c.refused ? 2 : 1));
  }

  platform_.ClearRequests();
  ASSERT_TRUE(pipeline.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("DELETE /pipelines/" + id));
  EXPECT_EQ(Count("pipelines"), 0u);
}

// FailOnce spoils a single matching request, after which the platform answers normally again. Each
// step therefore arms its own failure, and a repeat of the same step can succeed.
TEST_F(PipelineTest, PipelineFailuresNameTheStep) {
  const std::string url = platform_.URL();
  platform_.FailOnce("POST", "/pipelines", 422, "invalid_params", "Name has already been taken.");
  StepRunner refused(host(), "stratova_pipeline");
  ASSERT_TRUE(
      refused.Apply({.config = R"({"name": "taken"})", .expect_error = "already been taken"}));
  EXPECT_THAT(ErrorSummaries(refused.diagnostics()),
              ElementsAre("Error creating pipeline: Post " + url +
                          "/pipelines: Name has already been taken."));
  // A refused create leaves a null state, so there is no half-made resource for the host to keep.
  EXPECT_TRUE(refused.state().IsNull());

  StepRunner pipeline(host(), "stratova_pipeline");
  ASSERT_TRUE(pipeline.Apply({.config = R"({"name": "stays"})"}));
  const std::string path = "/pipelines/" + pipeline.Id();

  // The rename's error is the platform's, unchanged; the old name stays.
  platform_.FailOnce("PATCH", path, 403, "forbidden", "You do not own this pipeline.");
  ASSERT_TRUE(pipeline.Apply({.config = R"({"name": "moved"})", .expect_error = "do not own"}));
  // Create and delete put "Error creating pipeline" or "Error deleting pipeline" in front of the
  // platform's message, while the rename passes it on without such a prefix.
  EXPECT_THAT(ErrorSummaries(pipeline.diagnostics()),
              ElementsAre("Patch " + url + path + ": You do not own this pipeline."));
  // The state must keep the old name after a failed rename. Had it taken "moved", the next plan
  // would see no difference and the rename would never be tried again.
  EXPECT_EQ(pipeline.Attr("name").AsString(), "stays");

  platform_.FailOnce("DELETE", path, 403, "forbidden", "You do not own this pipeline.");
  EXPECT_FALSE(pipeline.Destroy());
  EXPECT_THAT(ErrorSummaries(pipeline.diagnostics()),
              ElementsAre("Error deleting pipeline: Delete " + url + path +
                          ": You do not own this pipeline."));
  // The resource stays, and the next destroy removes it.
  ASSERT_TRUE(pipeline.Destroy());

  // Gone outside the host: the read fails (the host keeps its state) rather
  // than dropping the resource.
  StepRunner gone(host(), "stratova_pipeline");
  ASSERT_TRUE(gone.Apply({.config = R"({"name": "gone"})"}));
  // Erasing the object behind the plug-in's back leaves the runner's state untouched, so
  // `gone.state()` still names a pipeline the platform no longer has.
  platform_.WithState([&](fake::FakeState& s) { s.objects["pipelines"].erase(gone.Id()); });
  auto read = testsupport::ReadResource(host(), "stratova_pipeline", gone.state());
  // `read.ok()` only tells that the call itself went through. The plug-in's own failure arrives in
  // `diagnostics`, which is checked separately.
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("Error retrieving pipeline: Get " + url + "/pipelines/" + gone.Id() +
                          ": Couldn't find that pipeline."));

  StepRunner import(host(), "stratova_pipeline");
  ASSERT_TRUE(import.ImportAndVerify({.id = "nope", .expect_error = "Couldn't find"}));
  // An import of a missing pipeline reports the bare request error, unlike the refresh above,
  // which adds "Error retrieving pipeline".
  EXPECT_THAT(ErrorSummaries(import.diagnostics()),
              ElementsAre("Get " + url + "/pipelines/nope: Couldn't find that pipeline."));
}

TEST_F(PipelineTest, CouplingLivesThroughCreateImportReplaceAndDestroy) {
  const std::string app_id = platform_.CreateApp("coupled");
  const std::string pipeline_id = platform_.CreatePipeline("delivery");
  const std::string other_pipeline = platform_.CreatePipeline("other");
  StepRunner coupling(host(), "stratova_pipeline_coupling");
  const std::string config =
      R"({"app": "coupled", "pipeline": ")" + pipeline_id + R"(", "stage": "staging"})";
  ASSERT_TRUE(coupling.Apply({.config = config}));
  const std::string id = coupling.Id();
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("POST /pipeline-couplings", "GET /pipeline-couplings/" + id,
                          "GET /apps/" + app_id,
                          // The step runner's refresh.
                          "GET /pipeline-couplings/" + id, "GET /apps/" + app_id));
  EXPECT_EQ(Body(platform_.Requests()[0]),
            json({{"app", "coupled"}, {"pipeline", pipeline_id}, {"stage", "staging"}}));
  EXPECT_EQ(coupling.Attr("app_id").AsString(), app_id);
  EXPECT_EQ(coupling.Attr("app").AsString(), "coupled");
  EXPECT_TRUE(provider_.process().WaitForStderr("[INFO] PipelineCoupling ID: " + id + "\n"));

  ASSERT_TRUE(coupling.ImportAndVerify({.id = id}));

  // Every attribute forces a new coupling.
  for (const std::string& changed :
       {R"({"app": "coupled", "pipeline": ")" + pipeline_id + R"(", "stage": "production"})",
        R"({"app": "coupled", "pipeline": ")" + other_pipeline + R"(", "stage": "production"})"}) {
    SCOPED_TRACE(changed);
    ASSERT_TRUE(coupling.Apply({.config = changed, .expect_replace = true}));
    EXPECT_NE(coupling.Id(), id);
    EXPECT_EQ(Count("pipeline-couplings"), 1u);
  }

  platform_.ClearRequests();
  const std::string last = coupling.Id();
  ASSERT_TRUE(coupling.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("DELETE /pipeline-couplings/" + last));
  EXPECT_EQ(Count("pipeline-couplings"), 0u);
  EXPECT_TRUE(provider_.process().WaitForStderr("[INFO] Deleting pipeline: " + last + "\n"));
}

TEST_F(PipelineTest, CouplingValidatesStageAndPipeline) {
  struct Case {
    const char* name;
    std::string stage;
    std::string pipeline;
    std::string error;  // empty: valid
  };
  const std::string uuid = "9d9a3a52-41c5-4c1e-9d3c-2d6c1e1f2a01";
  // The accepted UUID spellings are dashed, undashed, urn and braced, in either case for the first
  // and the urn form. The refused ones fail for different reasons: `uuid.substr(1)` is 35
  // characters long and "delivery" is 8, so both fail on length, while the underscored value has
  // the right 36 characters and fails on format. The wrong urn prefix is as long as the right one,
  // so it is the prefix that gets reported.
  const Case cases[] = {
      {"every stage in lower case", "review", uuid, ""},
      {"development", "development", uuid, ""},
      {"staging", "staging", uuid, ""},
      {"production", "production", uuid, ""},
      {"a capital first letter", "Staging", uuid,
       "expected stage to be one of [review development staging production], got Staging"},
      {"an unknown stage", "test", uuid,
       "expected stage to be one of [review development staging production], got test"},
      {"upper case", "staging", "9D9A3A52-41C5-4C1E-9D3C-2D6C1E1F2A01", ""},
      {"no dashes", "staging", "9d9a3a5241c54c1e9d3c2d6c1e1f2a01", ""},
      {"urn form", "staging", "urn:uuid:" + uuid, ""},
      {"urn form in capitals", "staging", "URN:UUID:" + uuid, ""},
      {"braces", "staging", "{" + uuid + "}", ""},
      {"a short value", "staging", uuid.substr(1),
       R"("pipeline" is an invalid UUID: invalid UUID length: 35)"},
      {"wrong separators", "staging", "9d9a3a52_41c5_4c1e_9d3c_2d6c1e1f2a01",
       R"("pipeline" is an invalid UUID: invalid UUID format)"},
      {"a wrong urn prefix", "staging", "urn:uuix:" + uuid,
       R"("pipeline" is an invalid UUID: invalid urn prefix: "urn:uuix:")"},
      {"a name", "staging", "delivery", R"("pipeline" is an invalid UUID: invalid UUID length: 8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // App "a" does not exist on the platform, which does not matter here because validation looks
    // at the configuration alone.
    auto diagnostics = testsupport::ValidateResource(
        host(), "stratova_pipeline_coupling",
        json({{"app", "a"}, {"pipeline", c.pipeline}, {"stage", c.stage}}).dump());
    ASSERT_TRUE(diagnostics.ok()) << diagnostics.error().message();
    if (c.error.empty()) {
      EXPECT_THAT(ErrorSummaries(*diagnostics), IsEmpty());
    } else {
      // ElementsAre asks for exactly one error, so a bad stage must not bring a second complaint
      // about the valid pipeline, nor the other way round.
      EXPECT_THAT(ErrorSummaries(*diagnostics), ElementsAre(c.error));
    }
  }
  // The log covers every case in the table, so neither accepted nor refused values may have caused
  // a request.
  EXPECT_THAT(RequestLines(platform_.Requests()), IsEmpty());
}

// `app` stays as written when it is the app's name or its ID, so neither
// form plans a new coupling at every run. An import has nothing written to
// keep, and reads back the name.
TEST_F(PipelineTest, CouplingKeepsTheAppAsWrittenByNameOrByID) {
  const std::string app_id = platform_.CreateApp("named");
  const std::string pipeline_id = platform_.CreatePipeline("delivery");
  auto config = [&](const std::string& app, const std::string& stage) {
    return json({{"app", app}, {"pipeline", pipeline_id}, {"stage", stage}}).dump();
  };
  for (const std::string& app : {std::string("named"), app_id}) {
    SCOPED_TRACE(app);
    StepRunner coupling(host(), "stratova_pipeline_coupling");
    ASSERT_TRUE(coupling.Apply({.config = config(app, "review")}));
    EXPECT_EQ(coupling.Attr("app").AsString(), app);
    EXPECT_EQ(coupling.Attr("app_id").AsString(), app_id);

    // A refused new coupling leaves none; the next run creates it.
    platform_.FailOnce("POST", "/pipeline-couplings", 503, "unavailable", "Try again later.");
    ASSERT_TRUE(coupling.Apply({.config = config(app, "staging"),
                                .expect_error = "Try again later.",
                                .expect_replace = true}));
    EXPECT_TRUE(coupling.state().IsNull());
    ASSERT_TRUE(coupling.Apply({.config = config(app, "staging")}));
    EXPECT_EQ(coupling.Attr("app").AsString(), app);

    ASSERT_TRUE(coupling.ImportAndVerify({.id = coupling.Id(), .ignore = {"app"}}));
    EXPECT_EQ(coupling.imported().GetAttr("app").AsString(), "named");
    if (app == app_id) {
      // Configured by the ID, the imported coupling would be replaced; by
      // name, as the import note advises, it stays.
      EXPECT_TRUE(testsupport::ShowsImportGap(host(), "stratova_pipeline_coupling",
                                              coupling.imported(),
                                              {.attribute = "app",
                                               .config = config(app, "staging"),
                                               .advised = config("named", "staging"),
                                               .note_names = "`app`"}));
    }
    ASSERT_TRUE(coupling.Destroy());
    EXPECT_EQ(Count("pipeline-couplings"), 0u);
  }
}

// A failed app lookup keeps the `app` the state held; a successful one brings
// in the app's current name.
TEST_F(PipelineTest, CouplingReadWithoutTheAppKeepsThePreviousApp) {
  const std::string app_id = platform_.CreateApp("before");
  const std::string pipeline_id = platform_.CreatePipeline("delivery");
  StepRunner coupling(host(), "stratova_pipeline_coupling");
  ASSERT_TRUE(coupling.Apply(
      {.config = R"({"app": "before", "pipeline": ")" + pipeline_id + R"(", "stage": "review"})"}));
  platform_.WithState([&](fake::FakeState& s) { s.apps[app_id]["name"] = "after"; });

  platform_.FailOnce("GET", "/apps/" + app_id, 503, "unavailable", "Try again later.");
  auto kept = testsupport::ReadResource(host(), "stratova_pipeline_coupling", coupling.state());
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_THAT(ErrorSummaries(kept->diagnostics), IsEmpty());
  EXPECT_EQ(kept->state.GetAttr("app").AsString(), "before");
  EXPECT_EQ(kept->state.GetAttr("app_id").AsString(), app_id);
  EXPECT_TRUE(provider_.process().WaitForStderr(
      "[WARN] Error looking up addional App info for pipeline coupling (" + coupling.Id() +
      "): Get " + platform_.URL() + "/apps/" + app_id + ": Try again later.\n"));

  auto renamed = testsupport::ReadResource(host(), "stratova_pipeline_coupling", coupling.state());
  ASSERT_TRUE(renamed.ok()) << renamed.error().message();
  EXPECT_EQ(renamed->state.GetAttr("app").AsString(), "after");
  ASSERT_TRUE(coupling.Destroy());
}

TEST_F(PipelineTest, CouplingFailuresNameTheStep) {
  const std::string url = platform_.URL();
  platform_.CreateApp("coupled");
  const std::string pipeline_id = platform_.CreatePipeline("delivery");
  StepRunner missing(host(), "stratova_pipeline_coupling");
  ASSERT_TRUE(missing.Apply(
      {.config = R"({"app": "nobody", "pipeline": ")" + pipeline_id + R"(", "stage": "review"})",
       .expect_error = "Couldn't find that app."}));
  EXPECT_THAT(ErrorSummaries(missing.diagnostics()),
              ElementsAre("Error creating pipeline: Post " + url +
                          "/pipeline-couplings: Couldn't find that app."));
  EXPECT_TRUE(missing.state().IsNull());

  StepRunner coupling(host(), "stratova_pipeline_coupling");
  ASSERT_TRUE(coupling.Apply({.config = R"({"app": "coupled", "pipeline": ")" + pipeline_id +
                                        R"(", "stage": "review"})"}));
  const std::string path = "/pipeline-couplings/" + coupling.Id();

  platform_.FailOnce("DELETE", path, 403, "forbidden", "You may not change this pipeline.");
  EXPECT_FALSE(coupling.Destroy());
  EXPECT_THAT(ErrorSummaries(coupling.diagnostics()),
              ElementsAre("Error deleting pipeline: Delete " + url + path +
                          ": You may not change this pipeline."));
}

TEST_F(PipelineTest, CouplingGoneOutsideTheHostFailsTheReadAndStays) {
  platform_.CreateApp("coupled");
  const std::string pipeline_id = platform_.CreatePipeline("delivery");
  StepRunner coupling(host(), "stratova_pipeline_coupling");
  ASSERT_TRUE(coupling.Apply({.config = R"({"app": "coupled", "pipeline": ")" + pipeline_id +
                                        R"(", "stage": "review"})"}));
  platform_.WithState([](fake::FakeState& s) { s.objects["pipeline-couplings"].clear(); });
  auto read = testsupport::ReadResource(host(), "stratova_pipeline_coupling", coupling.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(
      ErrorSummaries(read->diagnostics),
      ElementsAre("Error retrieving pipeline: Get " + platform_.URL() + "/pipeline-couplings/" +
                  coupling.Id() + ": Couldn't find that pipeline coupling."));
}

}  // namespace
