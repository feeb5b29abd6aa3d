// Pipelines and pipeline couplings.
#include "apiclient/call.h"
#include "apiclient/common_codec.h"

namespace apiclient {

using json_codec::json;
using json_codec::Read;
using json_codec::Write;

void Decode(const json& j, Pipeline& r) {
  constexpr char kRecord[] = "Pipeline";
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "name", r.Name);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
}

// App and Pipeline are IDRef records, so just their identifiers are kept. A caller that wants the
// names has to follow up with AppInfo or PipelineInfo.
void Decode(const json& j, PipelineCoupling& r) {
  constexpr char kRecord[] = "PipelineCoupling";
  Read(j, kRecord, "app", r.App);
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "pipeline", r.Pipeline);
  Read(j, kRecord, "stage", r.Stage);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
}

void Encode(json& j, const PipelineCreateOpts& o) { Write(j, "name", o.Name); }

// Looks the same as the create encoder, but Name is optional here, so an unset name is left out of
// the body; on creation it is a plain string and is always sent.
void Encode(json& j, const PipelineUpdateOpts& o) { Write(j, "name", o.Name); }

// App and pipeline go out as plain strings, though the answer returns them as objects with an
// "id". For example, the request has "app": "a1" where the answer has "app": {"id": "a1"}.
void Encode(json& j, const PipelineCouplingCreateOpts& o) {
  Write(j, "app", o.App);
  Write(j, "pipeline", o.Pipeline);
  Write(j, "stage", o.Stage);
}

base::Result<Pipeline> Service::PipelineCreate(const PipelineCreateOpts& opts) const {
  return detail::CallWith<Pipeline>(*this, "POST", "/pipelines", opts);
}

base::Result<Pipeline> Service::PipelineDelete(std::string_view pipeline_identity) const {
  return detail::Call<Pipeline>(*this, "DELETE", FormatPath("/pipelines/%v", {pipeline_identity}));
}

base::Result<Pipeline> Service::PipelineInfo(std::string_view pipeline_identity) const {
  return detail::Call<Pipeline>(*this, "GET", FormatPath("/pipelines/%v", {pipeline_identity}));
}

// The path selects the pipeline by its current identity, while opts.Name carries the new name.
base::Result<Pipeline> Service::PipelineUpdate(std::string_view pipeline_identity,
                                               const PipelineUpdateOpts& opts) const {
  return detail::CallWith<Pipeline>(*this, "PATCH",
                                    FormatPath("/pipelines/%v", {pipeline_identity}), opts);
}

// The path is the same for all couplings, so the app, pipeline and stage to connect are found in
// the body alone.
base::Result<PipelineCoupling> Service::PipelineCouplingCreate(
    const PipelineCouplingCreateOpts& opts) const {
  return detail::CallWith<PipelineCoupling>(*this, "POST", "/pipeline-couplings", opts);
}

// Expects the identity of the coupling itself, as returned in PipelineCoupling, not that of the
// app or the pipeline.
base::Result<PipelineCoupling> Service::PipelineCouplingDelete(
    std::string_view coupling_identity) const {
  return detail::Call<PipelineCoupling>(*this, "DELETE",
                                        FormatPath("/pipeline-couplings/%v", {coupling_identity}));
}

base::Result<PipelineCoupling> Service::PipelineCouplingInfo(
    std::string_view coupling_identity) const {
  return detail::Call<PipelineCoupling>(*this, "GET",
                                        FormatPath("/pipeline-couplings/%v", {coupling_identity}));
}

}  // namespace apiclient
