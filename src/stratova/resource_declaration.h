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
#include <variant>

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

// How a type imports; made by the three functions below.
class ImportDeclaration {
 public:
  // For makeResource.
  framework::Importer ToImporter() const;

 private:
  struct PassThrough {};
  struct Refused {
    std::string message;
  };
  using Kind = std::variant<PassThrough, Operation, Refused>;
  explicit ImportDeclaration(Kind kind) : kind_(std::move(kind)) {}

  friend ImportDeclaration importPassThrough();
  friend ImportDeclaration importWith(Operation op);
  friend ImportDeclaration importRefused(std::string message);

  Kind kind_;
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
  int schema_version = 0;
  framework::StateMigrateFunc migrate_state = nullptr;
};
framework::Resource makeResource(ResourceDeclaration declaration);

struct DataSourceDeclaration {
  framework::Schema schema;
  Operation read = nullptr;
};
framework::DataSource makeDataSource(DataSourceDeclaration declaration);

}  // namespace stratova
