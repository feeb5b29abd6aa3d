// The space's AWS account, region, VPC and address blocks. Its ID is the
// space name (or identifier) looked up.
#include "stratova/data_source_stratova_space_peering_info.h"

#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/config.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

// ---- Schema

Schema peeringInfoSchema() {
  return Schema{
      {"name", Attribute::String().Required().Description("The name or identifier of the space.")},
      {"aws_account_id",
       Attribute::String().Computed().Description("The AWS account that holds the space's VPC.")},
      {"aws_region",
       Attribute::String().Computed().Description("The AWS region of the space's VPC.")},
      {"vpc_id", Attribute::String().Computed().Description("The identifier of the space's VPC.")},
      {"vpc_cidr", Attribute::String().Computed().Description(
                       "The address block of the space's VPC, as a CIDR.")},
      {"dyno_cidr_blocks", Attribute::List(Attribute::String())
                               .Computed()
                               .Description("The address blocks the space's dynos use, as CIDRs.")},
      {"unavailable_cidr_blocks",
       Attribute::List(Attribute::String())
           .Computed()
           .Description("The address blocks a peer network must not use, as CIDRs.")},
  };
}

// ---- Read

base::Error dataSourceStratovaSpacePeeringInfoRead(ResourceData& d, const Config& config) {
  // Kept in a local because the same text serves twice, as the ID and as the argument of the
  // request.
  const std::string name = d.GetString("name");
  // Set before the request, so the handle already carries this ID when the request fails. It is
  // the text from the configuration, so a space given by its identifier has that identifier as its
  // ID.
  d.SetId(name);
  // A single request brings all the reported values, so they come from the same answer.
  auto info = config.Api->PeeringInfoInfo(name);
  // The request's error is passed on unchanged, before `info` is dereferenced.
  if (!info.ok()) return info.error();
  // The outcome of this write is the result of the read, so a failed write is reported to the
  // caller and not dropped.
  return d.SetAll({
      {"aws_account_id", info->AWSAccountID},
      {"aws_region", info->AWSRegion},
      {"vpc_id", info->VPCID},
      {"vpc_cidr", info->VPCCIDR},
      {"dyno_cidr_blocks", info->DynoCIDRBlocks},
      {"unavailable_cidr_blocks", info->UnavailableCIDRBlocks},
  });
}

}  // namespace

// Combines the schema with the read; the helper functions above are reachable only through this
// definition.
framework::DataSource dataSourceStratovaSpacePeeringInfo() {
  return makeDataSource({
      .schema = peeringInfoSchema(),
      .read = dataSourceStratovaSpacePeeringInfoRead,
      .description = "Reports what a peer needs to request a VPC peering with a private space: its "
                     "AWS account, region, VPC and address blocks.",
  });
}

}  // namespace stratova
