// Every type the provider registers documents itself: a summary per type, a
// description on every attribute and block (nested ones too), and a note on
// how each resource type is imported (or that it cannot be). The reference
// docs and the host's editors show nothing else, so a gap here is a gap for
// the user.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/provider_definition.h"
#include "framework/schema.h"
#include "stratova/provider.h"

namespace {

using framework::Attribute;
using framework::Schema;

// The key paths of the attributes of `schema` (and of its nested blocks)
// that have no description.
void CollectUndescribed(const Schema& schema, const std::string& prefix,
                        std::vector<std::string>& out) {
  for (const auto& [name, attribute] : schema.attributes) {
    const std::string key = prefix + name;
    if (attribute.description.empty()) out.push_back(key);
    if (attribute.block) CollectUndescribed(*attribute.block, key + ".", out);
  }
}

std::vector<std::string> Undescribed(const Schema& schema) {
  std::vector<std::string> out;
  CollectUndescribed(framework::WithIdAttribute(schema), "", out);
  return out;
}

TEST(DescriptionsTest, EveryTypeAttributeAndBlockIsDescribed) {
  auto provider = stratova::Provider();
  std::vector<std::string> provider_gaps;
  CollectUndescribed(provider->schema, "", provider_gaps);
  EXPECT_EQ(provider_gaps, std::vector<std::string>{}) << "the provider block";

  ASSERT_EQ(provider->resources.size(), 24u);
  for (const auto& [type, resource] : provider->resources.items()) {
    EXPECT_FALSE(resource.description.empty()) << type << " has no summary";
    EXPECT_EQ(Undescribed(resource.schema), std::vector<std::string>{}) << type;
    EXPECT_FALSE(resource.import_note.empty()) << type << " has no import note";
  }
  ASSERT_EQ(provider->data_sources.size(), 5u);
  for (const auto& [type, data_source] : provider->data_sources.items()) {
    EXPECT_FALSE(data_source.description.empty()) << "data source " << type << " has no summary";
    EXPECT_EQ(Undescribed(data_source.schema), std::vector<std::string>{})
        << "data source " << type;
  }
}

// A description is one sentence for a reader: it ends with a full stop and
// holds no line break, so the docs' tables and the host's hints stay whole.
TEST(DescriptionsTest, DescriptionsAreSingleLinesEndingWithAFullStop) {
  auto provider = stratova::Provider();
  std::vector<std::string> texts;
  std::function<void(const Schema&)> collect = [&](const Schema& schema) {
    for (const auto& [name, attribute] : schema.attributes) {
      texts.push_back(attribute.description);
      if (attribute.block) collect(*attribute.block);
    }
  };
  collect(provider->schema);
  for (const auto& [type, resource] : provider->resources.items()) {
    texts.push_back(resource.description);
    if (!resource.import_note.empty()) texts.push_back(resource.import_note);
    collect(resource.schema);
  }
  for (const auto& [type, data_source] : provider->data_sources.items()) {
    texts.push_back(data_source.description);
    collect(data_source.schema);
  }
  for (const std::string& text : texts) {
    if (text.empty()) continue;  // reported by the test above
    EXPECT_EQ(text.back(), '.') << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find('|'), std::string::npos) << "breaks a docs table: " << text;
  }
}

}  // namespace
