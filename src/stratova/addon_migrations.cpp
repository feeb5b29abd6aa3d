#include "stratova/addon_migrations.h"

#include <fmt/format.h>

#include <charconv>
#include <set>
#include <string_view>

#include "base/format.h"
#include "base/log.h"
#include "stratova/config.h"

namespace stratova {
namespace {

using framework::InstanceState;
using Attributes = std::map<std::string, std::string>;

// The migrations test this before they dereference the optional attributes, which they do without
// another check. A state with an ID but no map counts as empty too.
bool isEmpty(const InstanceState& state) { return state.id.empty() || !state.attributes; }

// A missing key and a key stored with empty text look the same to the caller.
std::string attributeOr(const Attributes& attributes, const std::string& key) {
  auto it = attributes.find(key);
  return it == attributes.end() ? std::string() : it->second;
}

// Whether the flat key holds an add-on config value (in the map form or the
// list form of older states), which may be a password; the counts are not.
bool isConfigValue(const std::string& key) {
  return key.rfind("config.", 0) == 0 && key != "config.#" && key != "config.%";
}

// "map[a:1 b:2]", as the debug lines show a state's attributes; config
// values are masked.
std::string formatAttributes(const std::optional<Attributes>& attributes) {
  std::string out = "map[";
  if (attributes) {
    bool first = true;
    for (const auto& [key, value] : *attributes) {
      if (!first) out += ' ';
      first = false;
      out += key + ":" + (isConfigValue(key) ? "xxxxx" : value);
    }
  }
  return out + "]";
}

// Null when the meta holds no Config or its Api is unset; callers answer both with
// notConfigured(). The pointer is borrowed, so the Config must outlive its use.
const apiclient::Service* clientOf(const framework::Meta& meta) {
  const Config* config = meta.As<Config>();
  return config == nullptr ? nullptr : config->Api.get();
}

base::Error notConfigured() { return base::Error::New("the provider is not configured"); }

// A decimal integer with an optional sign.
base::Result<int64_t> parseCount(const std::string& text) {
  std::string_view digits = text;
  // std::from_chars accepts a minus sign but no plus, so a plus is dropped here, and only in front
  // of a digit: "+1" gives 1, while "+-1" keeps its plus and fails as invalid syntax.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] >= '0' && digits[1] <= '9') {
    digits.remove_prefix(1);
  }
  int64_t n = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, n);
  // On overflow from_chars still moves past all the digits, so "99999999999999999999" reaches the
  // end and falls to the range check below, while "1x" stops early and is a syntax error. Empty
  // text stops at the end as well, which is why the error code is tested too.
  if (ptr != end || ec == std::errc::invalid_argument) {
    return base::Error::New(fmt::format("parsing {}: invalid syntax", base::Quote(text)));
  }
  if (ec == std::errc::result_out_of_range) {
    return base::Error::New(fmt::format("parsing {}: value out of range", base::Quote(text)));
  }
  return n;
}

// The element indexes below `count` for which some key contains
// "config.<index>.", ascending. Indexes without such a key would collect
// nothing, so only these are visited, however large the stored count.
std::set<int64_t> configElementIndexes(const Attributes& attributes, int64_t count) {
  static constexpr std::string_view kHead = "config.";
  std::set<int64_t> indexes;
  for (const auto& [key, unused] : attributes) {
    // The head may stand anywhere in a key and more than once, matching the substring search of
    // getAttributeKeys: "xconfig.0.b" names index 0.
    for (size_t at = key.find(kHead); at != std::string::npos; at = key.find(kHead, at + 1)) {
      const size_t first = at + kHead.size();
      size_t last = first;
      while (last < key.size() && key[last] >= '0' && key[last] <= '9') ++last;
      // An index needs at least one digit and a dot after it, so "config.#", "config.a" and
      // "config.1" are passed over.
      if (last == first || last == key.size() || key[last] != '.') continue;
      // The decimal text of an index has no leading zero.
      if (last - first > 1 && key[first] == '0') continue;
      int64_t index = 0;
      auto [ptr, ec] = std::from_chars(key.data() + first, key.data() + last, index);
      // Digits too large for int64_t are skipped, as no count could exceed them. The index is
      // never negative, so a count of zero or less admits nothing.
      if (ec == std::errc() && index < count) indexes.insert(index);
    }
  }
  return indexes;
}

}  // namespace

// The result can hold the same text twice: for "config.0." both "config.0.a" and "xconfig.0.a"
// give "a".
std::vector<std::string> getAttributeKeys(const Attributes& attributes, const std::string& prefix) {
  std::vector<std::string> keys;
  for (const auto& [key, unused] : attributes) {
    const size_t at = key.find(prefix);
    if (at == std::string::npos) continue;
    std::string rest = key.substr(at + prefix.size());
    // For the prefix "config.0." the key "config.0.a.config.0.b" gives "a.", dot included.
    if (const size_t again = rest.find(prefix); again != std::string::npos) rest.resize(again);
    keys.push_back(std::move(rest));
  }
  return keys;
}

base::Result<InstanceState> migrateAddonIdsStateV0toV1(InstanceState state,
                                                       const apiclient::Service& client) {
  if (isEmpty(state)) {
    base::Log("[DEBUG] Empty Stratova Addon State; nothing to migrate.");
    return state;
  }
  base::Logf("[DEBUG] Addon ID before migration: {}", state.id);
  base::Logf("[DEBUG] Addon Attributes before migration: {}", formatAttributes(state.attributes));

  auto addon = client.AddOnInfoByApp(attributeOr(*state.attributes, "app"), state.id);
  if (!addon.ok()) return base::Error::WrapPrefix("error retrieving addon", addon.error());
  // The ID is kept twice, in the state and as the attribute "id", so both are set together. If the
  // platform reports the stored ID, neither is touched.
  if (addon->ID != state.id) {
    base::Logf("[DEBUG] Setting addon id to {}", addon->ID);
    (*state.attributes)["id"] = addon->ID;
    state.id = addon->ID;
  }

  base::Logf("[DEBUG] Addon ID after migration: {}", state.id);
  base::Logf("[DEBUG] Addon Attributes after migration: {}", formatAttributes(state.attributes));
  return state;
}

base::Result<InstanceState> migrateAddonConfigFromListSetToSet(InstanceState state) {
  if (isEmpty(state)) {
    base::Log("[DEBUG] Empty Stratova Addon State - nothing to migrate");
    return state;
  }
  Attributes& attributes = *state.attributes;
  const std::string count_text = attributeOr(attributes, "config.#");
  // No count means no list. The key is erased at the end of a rewrite, so a second run stops here
  // and changes nothing.
  if (count_text.empty()) return state;
  auto count = parseCount(count_text);
  if (!count.ok()) return count.error();

  // Entries are gathered apart and written back after the loop, so new keys such as "config.a"
  // don't mix with the list keys still being read.
  Attributes config;
  // Ascending order decides shared names: with a count of 2, config.0.a = x and config.1.a = y
  // leave config.a = y.
  for (int64_t i : configElementIndexes(attributes, *count)) {
    const std::string prefix = "config." + std::to_string(i) + ".";
    for (const std::string& sub_key : getAttributeKeys(attributes, prefix)) {
      // The value is looked up under the exact list key. A sub-key found through "xconfig.0.b" has
      // no "config.0.b", so it gets an empty value and the erase below does nothing.
      config[sub_key] = attributeOr(attributes, prefix + sub_key);
      attributes.erase(prefix + sub_key);
    }
  }
  // Written before the entries, so an entry named "%" takes its place.
  attributes["config.%"] = std::to_string(config.size());
  for (const auto& [sub_key, value] : config) attributes["config." + sub_key] = value;
  attributes.erase("config.#");
  return state;
}

base::Result<InstanceState> resourceStratovaAddonMigrate(int version, InstanceState state,
                                                         const framework::Meta& meta) {
  base::Logf("[DEBUG] Current version of state file is: v{}", version);
  switch (version) {
    case 0: {
      base::Log("[INFO] Found Stratova Addon state v0; migrating to v1");
      // Tested here as well as in the step itself, so that an empty state passes even when no
      // provider is configured.
      if (!isEmpty(state)) {
        const apiclient::Service* client = clientOf(meta);
        if (client == nullptr) return notConfigured();
        auto migrated = migrateAddonIdsStateV0toV1(std::move(state), *client);
        if (!migrated.ok()) return migrated.error();
        state = std::move(*migrated);
      } else {
        base::Log("[DEBUG] Empty Stratova Addon State; nothing to migrate.");
      }
      // A state this old may still hold config as a list; read as the
      // current map it would be corrupted, so it gets the version-1 rewrite
      // too (which changes nothing when there is no list).
      return migrateAddonConfigFromListSetToSet(std::move(state));
    }
    case 1:
      base::Log("[INFO] Found Stratova Addon state v1; migrating to v2");
      return migrateAddonConfigFromListSetToSet(std::move(state));
    default:
      return base::Error::New(fmt::format("unexpected schema version: {}", version));
  }
}

base::Result<InstanceState> migrateAddonAttachmentStateV0toV1(InstanceState state,
                                                              const apiclient::Service& client) {
  if (isEmpty(state)) {
    base::Log("[DEBUG] Empty Stratova Addon Attachment State; nothing to migrate.");
    return state;
  }
  Attributes& attributes = *state.attributes;
  base::Logf("[DEBUG] Addon Attachment Attributes before migration: {}",
             formatAttributes(state.attributes));

  // The lookup goes by the attribute "id", not by the state's own ID, and addon_id is the one
  // attribute that can change.
  const std::string id = attributeOr(attributes, "id");
  auto addon = client.AddOnInfoByApp(attributeOr(attributes, "app_id"), id);
  if (!addon.ok()) return base::Error::WrapPrefix("Error retrieving addon", addon.error());
  if (addon->ID != id) {
    base::Logf("[DEBUG] Setting attachment's addon_id to {}", addon->ID);
    attributes["addon_id"] = addon->ID;
  }

  base::Logf("[DEBUG] Addon Attachment Attributes after migration: {}",
             formatAttributes(state.attributes));
  return state;
}

base::Result<InstanceState> resourceStratovaAddonAttachmentMigrateState(
    int version, InstanceState state, const framework::Meta& meta) {
  base::Logf("[DEBUG] Current version of state file is: v{}", version);
  // The version is judged before the state, so an unexpected version fails even for an empty
  // state.
  if (version != 0) {
    return base::Error::New(fmt::format("Unexpected schema version: {}", version));
  }
  base::Log("[INFO] Found Stratova Addon Attachment state v0; migrating to v1");
  // Comes before the client is fetched: an empty state needs no configured provider.
  if (isEmpty(state)) {
    base::Log("[DEBUG] Empty Stratova Addon Attachment State; nothing to migrate.");
    return state;
  }
  const apiclient::Service* client = clientOf(meta);
  if (client == nullptr) return notConfigured();
  return migrateAddonAttachmentStateV0toV1(std::move(state), *client);
}

}  // namespace stratova
