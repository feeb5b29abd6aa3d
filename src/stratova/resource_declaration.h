// One way to declare a resource or data-source type: its schema and its
// operations, each written against the provider's Config:
//
//   framework::Resource resourceStratovaAppWebhook() {
//     return makeResource({
//         .schema = webhookSchema(),
//         .create = resourceStratovaAppWebhookCreate,
//         .read = resourceStratovaAppWebhookRead,
//         .update = resourceStratovaAppWebhookUpdate,
//         .del = resourceStratovaAppWebhookDelete,
//         .importer = importWith(resourceStratovaAppWebhookImport),
//     });
//   }
//
// makeResource hands every operation the Config that configure built; on a
// provider that was never configured (the host always configures first) an
// operation fails with "the provider is not configured" without being called.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "framework/resource.h"
#include "framework/schema.h"

namespace framework {
class ResourceData;
class ResourceDiff;
}  // namespace framework

namespace stratova {

struct Config;

// Every operation of every type has this shape.
using Operation = base::Error (*)(framework::ResourceData& d, const Config& config);
using ExistsOperation = base::Result<bool> (*)(framework::ResourceData& d, const Config& config);
using DiffOperation = base::Error (*)(framework::ResourceDiff& d, const Config& config);
// A rule over a whole configuration (framework::ConfigValidateFunc); it needs
// no Config, as validation comes before configure.
using ConfigRule = framework::ValidationResult (*)(const framework::Value& config);

// How a type imports; made by the three functions below.
class ImportDeclaration {
 public:
  // The framework's importer, for makeResource.
  const framework::Importer& importer() const { return importer_; }

 private:
  explicit ImportDeclaration(framework::Importer importer) : importer_(std::move(importer)) {}

  friend ImportDeclaration importPassThrough();
  friend ImportDeclaration importWith(Operation op);
  friend ImportDeclaration importRefused(std::string message);

  framework::Importer importer_;
};

// The import ID becomes the resource ID; the read that the host runs next
// fills the rest.
ImportDeclaration importPassThrough();
// `op` receives a handle holding only the import ID, and sets attributes and
// the ID on it; the handle is the one imported resource.
ImportDeclaration importWith(Operation op);
// Every import fails with exactly `message` (also before configuration).
ImportDeclaration importRefused(std::string message);

struct ResourceDeclaration {
  framework::Schema schema;
  Operation create = nullptr;
  Operation read = nullptr;
  Operation update = nullptr;  // absent when every attribute forces replacement
  Operation del = nullptr;
  ExistsOperation exists = nullptr;
  std::optional<ImportDeclaration> importer;  // absent: the framework's "doesn't support import"
  DiffOperation customize_diff = nullptr;
  ConfigRule validate_config = nullptr;
  int schema_version = 0;
  framework::StateMigrateFunc migrate_state = nullptr;
  // For the host and the reference docs: what the type manages, and in one
  // sentence the form of its import ID (or that it cannot be imported).
  std::string description;
  std::string import_note;
};
framework::Resource makeResource(ResourceDeclaration declaration);

struct DataSourceDeclaration {
  framework::Schema schema;
  Operation read = nullptr;
  std::string description;  // what the data source looks up, for the host and the docs
};
framework::DataSource makeDataSource(DataSourceDeclaration declaration);

}  // namespace stratova
