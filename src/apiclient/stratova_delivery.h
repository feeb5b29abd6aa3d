// Records of code delivery: source upload slots, builds and slugs, with the
// request bodies that create them. Included by stratova.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace apiclient {

// The storage slot a local source is uploaded into: PUT to PutURL, after
// which the platform fetches it from GetURL.
struct SourceBlobSlot {
  std::string GetURL{};  // "get_url"
  std::string PutURL{};  // "put_url"
};

struct Source {
  SourceBlobSlot SourceBlob{};  // "source_blob"
};

struct BuildBuildpack {
  std::string Name{};
  std::string URL{};
};

struct BuildSourceBlob {
  std::optional<std::string> Checksum{};  // may be null
  std::string URL{};
  std::optional<std::string> Version{};  // may be null
};

struct BuildUser {
  std::string Email{};
  std::string ID{};
};

struct Build {
  std::string App{};  // "app"."id"
  std::vector<BuildBuildpack> Buildpacks{};
  std::string CreatedAt{};
  std::string ID{};
  std::string OutputStreamURL{};         // "output_stream_url"
  std::optional<std::string> Release{};  // "release"."id"; absent: no release object
  std::optional<std::string> Slug{};     // "slug"."id"; absent: no slug object
  BuildSourceBlob SourceBlob{};          // "source_blob"
  std::string Stack{};
  std::string Status{};
  std::string UpdatedAt{};
  BuildUser User{};
};

// A buildpack of a build request; each key left out when absent.
struct BuildCreateBuildpack {
  std::optional<std::string> Name{};
  std::optional<std::string> URL{};
};

// "source_blob" of a build request: always sent, each key left out when absent.
struct BuildCreateSourceBlob {
  std::optional<std::string> Checksum{};
  std::optional<std::string> URL{};
  std::optional<std::string> Version{};
};

struct BuildCreateOpts {
  std::vector<BuildCreateBuildpack> Buildpacks{};  // left out when empty
  BuildCreateSourceBlob SourceBlob{};              // "source_blob"
};

struct SlugBlob {
  std::string Method{};
  std::string URL{};
};

struct SlugStack {
  std::string ID{};
  std::string Name{};
};

struct Slug {
  SlugBlob Blob{};
  std::optional<std::string> BuildpackProvidedDescription{};  // "buildpack_provided_description"
  std::optional<std::string> Checksum{};
  std::optional<std::string> Commit{};
  std::optional<std::string> CommitDescription{};  // "commit_description"
  std::string CreatedAt{};
  std::string ID{};
  std::map<std::string, std::string> ProcessTypes{};  // "process_types"
  std::optional<int64_t> Size{};
  SlugStack Stack{};
  std::string UpdatedAt{};
};

struct SlugCreateOpts {
  std::optional<std::string> BuildpackProvidedDescription{};
  std::optional<std::string> Checksum{};
  std::optional<std::string> Commit{};
  std::optional<std::string> CommitDescription{};
  std::map<std::string, std::string> ProcessTypes{};  // always sent
  std::optional<std::string> Stack{};
};

// The request records as error messages print them ("%+v"): field names and
// values in braces, an absent value as <nil>, for example
// {Buildpacks:[] SourceBlob:{Checksum:<nil> URL:https://x Version:<nil>}}.
std::string Describe(const BuildCreateOpts& opts);
std::string Describe(const SlugCreateOpts& opts);

}  // namespace apiclient
