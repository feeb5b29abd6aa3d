#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "framework/provider_definition.h"
#include "framework/resource_data.h"
#include "stratova/provider.h"
#include "support/fake_dependencies.h"

namespace fuzzsupport {


void Quiet() {
  // The static's initialiser installs the empty log sink once; later calls only pass the check.
  static const bool quiet = [] {
    base::SetLogCapture([](std::string_view) {});
    return true;
  }();
  (void)quiet;
}

Input Split(const uint8_t* data, size_t size) {
  Quiet();
  // Both parts are views into the fuzzer's buffer, so they must not be kept beyond the run.
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t newline = all.find('\n');
  if (newline == std::string_view::npos) return {all, {}};
  // Only the first line feed splits: "a\nb\nc" gives the selector "a" and the payload "b\nc".
  return {all.substr(0, newline), all.substr(newline + 1)};
}

size_t Pick(std::string_view selector, const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == selector) return i;
  }
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : selector) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  // `names` must not be empty, as the remainder needs a non-zero divisor. An unmatched empty
  // selector keeps the starting hash: with 10 names it picks 2166136261 % 10 = 1.
  return hash % names.size();
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what.c_str());
  std::abort();
}

std::shared_ptr<const framework::Provider> RealProvider() {
  // Lives for the process: the definition refers to it.
  static testsupport::FakeDependencies* deps = new testsupport::FakeDependencies();
  static const std::shared_ptr<const framework::Provider> provider = stratova::Provider(deps->get());
  return provider;
}

std::shared_ptr<const framework::Provider> InertProvider() {
  static const std::shared_ptr<const framework::Provider> inert = [] {
    auto copy = std::make_shared<framework::Provider>();
    copy->schema = RealProvider()->schema;
    const auto nothing = [](framework::ResourceData&, const framework::Meta&) {
      return base::Error();
    };
    for (const auto& [name, real] : RealProvider()->resources.items()) {
      framework::Resource r;
      r.schema = real.schema;
      r.schema_version = real.schema_version;
      r.migrate_state = real.migrate_state;
      r.create = [](framework::ResourceData& data, const framework::Meta&) {
        data.SetId("fuzz-id");
        return base::Error();
      };
      r.read = nothing;
      // Update is set only where the real type has one, so a type without it stays that way.
      if (real.update) r.update = nothing;
      r.del = nothing;
      copy->resources.Add(name, std::move(r));
    }
    for (const auto& [name, real] : RealProvider()->data_sources.items()) {
      framework::DataSource d;
      d.schema = real.schema;
      // A data source gets no create function here, so its read supplies the ID.
      d.read = [](framework::ResourceData& data, const framework::Meta&) {
        data.SetId("fuzz-id");
        return base::Error();
      };
      copy->data_sources.Add(name, std::move(d));
    }
    return std::shared_ptr<const framework::Provider>(std::move(copy));
  }();
  return inert;
}

}  // namespace fuzzsupport
