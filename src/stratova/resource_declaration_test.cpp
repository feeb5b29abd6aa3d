#include "stratova/resource_declaration.h"

#include <gtest/gtest.h>

#include <memory>

#include "framework/resource_data.h"
#include "stratova/config.h"
#include "support/fake_dependencies.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::Meta;
using framework::ResourceData;
using framework::Schema;
using framework::Value;

const Config* seen = nullptr;  // the Config the last operation received

base::Error recordConfig(ResourceData& d, const Config& config) {
  seen = &config;
  return d.Set("name", "written");
}

base::Result<bool> existsWithConfig(ResourceData&, const Config& config) {
  seen = &config;
  return true;
}

// Imports under the name, as an import function that renames does.
base::Error importUnderName(ResourceData& d, const Config& config) {
  seen = &config;
  d.SetId("by-name");
  return d.Set("name", "imported");
}

Schema TestSchema() { return Schema{{"name", Attribute::String().Optional()}}; }

// Builds a handle whose value starts as null, then sets the ID. The schema goes through
// WithIdAttribute because TestSchema declares just `name`.
std::shared_ptr<ResourceData> Handle(const std::string& id = "") {
  auto schema = std::make_shared<const Schema>(framework::WithIdAttribute(TestSchema()));
  auto d = std::make_shared<ResourceData>(schema, Value::Null(schema->ImpliedType()));
  d->SetId(id);
  return d;
}

class ResourceDeclarationTest : public ::testing::Test {
 protected:
  // `seen` is shared by the tests in this process, so an address left by one would upset the null
  // checks of the next.
  void SetUp() override { seen = nullptr; }

  // Must stay declared before configured_: members are initialised in declaration order, and
  // NewConfig takes what deps_.get() returns.
  testsupport::FakeDependencies deps_;
  const Meta configured_ = Meta::Of<Config>(std::make_shared<const Config>(NewConfig(deps_.get())));
};

TEST_F(ResourceDeclarationTest, OperationsReceiveTheConfigOrFailUnconfigured) {
  const framework::Resource r = makeResource({
      .schema = TestSchema(),
      .create = recordConfig,
      .read = recordConfig,
      .del = recordConfig,
      .exists = existsWithConfig,
  });
  EXPECT_FALSE(r.update) << "no update declared: every attribute forces replacement";
  EXPECT_FALSE(r.customize_diff);
  EXPECT_FALSE(r.importer.has_value()) << "no importer declared: import is refused";

  for (const auto* op : {&r.create, &r.read, &r.del}) {
    auto d = Handle();
    EXPECT_EQ((*op)(*d, Meta()).message(), "the provider is not configured");
    EXPECT_EQ(seen, nullptr);
    // An error tests true when it holds a failure, so EXPECT_FALSE here means that the operation
    // succeeded.
    EXPECT_FALSE((*op)(*d, configured_));
    EXPECT_EQ(seen, configured_.As<Config>());
    EXPECT_EQ(d->GetString("name"), "written");
    // Clears the address for the next round, whose unconfigured call has to find it null.
    seen = nullptr;
  }
  auto d = Handle();
  EXPECT_EQ(r.exists(*d, Meta()).error().message(), "the provider is not configured");
  auto exists = r.exists(*d, configured_);
  ASSERT_TRUE(exists.ok());
  EXPECT_TRUE(*exists);

  const framework::DataSource ds = makeDataSource({.schema = TestSchema(), .read = recordConfig});
  EXPECT_EQ(ds.read(*d, Meta()).message(), "the provider is not configured");
  EXPECT_FALSE(ds.read(*d, configured_));
  EXPECT_EQ(seen, configured_.As<Config>());
}

TEST_F(ResourceDeclarationTest, ImportDeclarations) {
  // Runs the declaration through makeResource and returns its import function by value; a
  // reference would dangle, because the Resource is a temporary.
  const auto importer = [](ImportDeclaration declaration) {
    return makeResource({.schema = TestSchema(), .importer = std::move(declaration)})
        .importer->state;
  };

  // Passing the ID through needs no Config, so an unconfigured Meta is enough.
  auto passed = importer(importPassThrough())(Handle("import-id"), Meta());
  ASSERT_TRUE(passed.ok());
  ASSERT_EQ(passed->size(), 1u);
  EXPECT_EQ((*passed)[0]->Id(), "import-id");

  const auto with = importer(importWith(importUnderName));
  EXPECT_EQ(with(Handle("import-id"), Meta()).error().message(), "the provider is not configured");
  auto imported = with(Handle("import-id"), configured_);
  ASSERT_TRUE(imported.ok()) << imported.error().message();
  ASSERT_EQ(imported->size(), 1u);
  EXPECT_EQ((*imported)[0]->Id(), "by-name");
  EXPECT_EQ((*imported)[0]->GetString("name"), "imported");
  EXPECT_EQ(seen, configured_.As<Config>());

  // Refused whether or not the provider was configured.
  const auto refused = importer(importRefused("there is nothing to import"));
  for (const Meta& meta : {Meta(), configured_}) {
    EXPECT_EQ(refused(Handle("import-id"), meta).error().message(), "there is nothing to import");
  }
}

}  // namespace
}  // namespace stratova
