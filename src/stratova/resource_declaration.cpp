#include "stratova/resource_declaration.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "framework/resource_data.h"
#include "stratova/config.h"

namespace stratova {
namespace {

using framework::Meta;
using framework::ResourceData;
using framework::ResourceDiff;

base::Error notConfigured() { return base::Error::New("the provider is not configured"); }

// The framework's form of an operation: the Config taken from the configured
// record, or "the provider is not configured". A null operation stays absent.
template <class Handle, class Answer>
std::function<Answer(Handle&, const Meta&)> withConfig(Answer (*op)(Handle&, const Config&)) {
  // An empty std::function lets callers test for a missing operation; a closure around the null
  // pointer would look present and crash when called.
  if (op == nullptr) return nullptr;
  return [op](Handle& d, const Meta& meta) -> Answer {
    const Config* config = meta.As<Config>();
    if (config == nullptr) return notConfigured();
    return op(d, *config);
  };
}

using ImportResult = base::Result<std::vector<std::shared_ptr<ResourceData>>>;

}  // namespace

ImportDeclaration importPassThrough() {
  return ImportDeclaration(framework::Importer::PassThrough());
}

ImportDeclaration importWith(Operation op) {
  return ImportDeclaration(
      framework::Importer{[op](std::shared_ptr<ResourceData> d, const Meta& meta) -> ImportResult {
        const Config* config = meta.As<Config>();
        if (config == nullptr) return notConfigured();
        if (auto err = op(*d, *config)) return err;
        // `op` worked on the object behind `d`, so the returned pointer carries its changes. The
        // move comes last because it leaves `d` null.
        return std::vector<std::shared_ptr<ResourceData>>{std::move(d)};
      }});
}

ImportDeclaration importRefused(std::string message) {
  return ImportDeclaration(framework::Importer{
      [message = std::move(message)](std::shared_ptr<ResourceData>, const Meta&) -> ImportResult {
        return base::Error::New(message);
      }});
}

framework::Resource makeResource(ResourceDeclaration declaration) {
  framework::Resource r;
  r.schema = std::move(declaration.schema);
  r.create = withConfig(declaration.create);
  r.read = withConfig(declaration.read);
  r.update = withConfig(declaration.update);
  r.del = withConfig(declaration.del);
  r.exists = withConfig(declaration.exists);
  if (declaration.importer) r.importer = declaration.importer->importer();
  r.customize_diff = withConfig(declaration.customize_diff);
  if (declaration.validate_config) r.validate_config = declaration.validate_config;
  r.schema_version = declaration.schema_version;
  r.migrate_state = std::move(declaration.migrate_state);
  r.description = std::move(declaration.description);
  r.import_note = std::move(declaration.import_note);
  return r;
}

framework::DataSource makeDataSource(DataSourceDeclaration declaration) {
  framework::DataSource ds;
  ds.schema = std::move(declaration.schema);
  ds.read = withConfig(declaration.read);
  ds.description = std::move(declaration.description);
  return ds;
}

}  // namespace stratova
