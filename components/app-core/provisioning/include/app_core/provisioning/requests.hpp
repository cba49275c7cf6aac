#pragma once
// The requests the interface sends to clone, create and discover
// repositories. Each is read from a JSON object (camelCase keys, unknown keys
// ignored, a repeated or missing required key refused) or from a JSON array
// holding the values in field order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/record.hpp"
#include "git_domain/result.hpp"

namespace app_core::provisioning {

// The first branch of a new repository when the request names none.
inline constexpr std::string_view default_branch = "main";

struct CloneJobRequest {
  std::string url;
  std::string parent_directory;
  std::optional<std::string> directory_name;  // none or blank: derived from the URL
  std::optional<std::uint32_t> depth;
  bool partial = false;
  bool sparse = false;
  bool submodules = false;
  std::vector<std::string> sparse_paths;
  bool lfs = false;

  friend bool operator==(const CloneJobRequest&, const CloneJobRequest&) = default;
};

struct CreateJobRequest {
  std::string parent_directory;
  std::string name;
  std::string initial_branch = std::string(default_branch);
  bool initial_commit = false;
  bool readme = false;
  std::optional<std::string> gitignore;  // "Node", "Rust", "Go", "Python" or "None"
  std::optional<std::string> license;    // "MIT" or "None"
  std::optional<std::string> copyright_holder;

  friend bool operator==(const CreateJobRequest&, const CreateJobRequest&) = default;
};

struct DiscoverJobRequest {
  std::string root;
  std::optional<std::uint64_t> max_depth;
  std::optional<std::uint64_t> max_results;

  friend bool operator==(const DiscoverJobRequest&, const DiscoverJobRequest&) = default;
};

// Decoding for the command layer: the reader's message (for example
// "missing field `parentDirectory`") as an invalid-input error.
git_domain::Result<CloneJobRequest> decode_clone_request(const git_domain::json::Json& value);
git_domain::Result<CreateJobRequest> decode_create_request(const git_domain::json::Json& value);
git_domain::Result<DiscoverJobRequest> decode_discover_request(const git_domain::json::Json& value);
// The same from the argument's JSON text, where a repeated key can still be
// seen.
git_domain::Result<CloneJobRequest> decode_clone_request_text(std::string_view text);
git_domain::Result<CreateJobRequest> decode_create_request_text(std::string_view text);
git_domain::Result<DiscoverJobRequest> decode_discover_request_text(std::string_view text);

}  // namespace app_core::provisioning

namespace git_domain::json {

template <>
struct RecordTraits<app_core::provisioning::CloneJobRequest> {
  using R = app_core::provisioning::CloneJobRequest;
  static constexpr std::string_view name = "CloneJobRequest";
  static constexpr auto fields = std::make_tuple(
      field("url", &R::url), field("parentDirectory", &R::parent_directory),
      field("directoryName", &R::directory_name, WhenAbsent::Skip, WhenMissing::Default),
      field("depth", &R::depth, WhenAbsent::Skip, WhenMissing::Default),
      field("partial", &R::partial, WhenAbsent::Always, WhenMissing::Default),
      field("sparse", &R::sparse, WhenAbsent::Always, WhenMissing::Default),
      field("submodules", &R::submodules, WhenAbsent::Always, WhenMissing::Default),
      field("sparsePaths", &R::sparse_paths, WhenAbsent::Always, WhenMissing::Default),
      field("lfs", &R::lfs, WhenAbsent::Always, WhenMissing::Default));
};

template <>
struct RecordTraits<app_core::provisioning::CreateJobRequest> {
  using R = app_core::provisioning::CreateJobRequest;
  static constexpr std::string_view name = "CreateJobRequest";
  static constexpr auto fields = std::make_tuple(
      field("parentDirectory", &R::parent_directory), field("name", &R::name),
      field("initialBranch", &R::initial_branch, WhenAbsent::Always, WhenMissing::Default),
      field("initialCommit", &R::initial_commit, WhenAbsent::Always, WhenMissing::Default),
      field("readme", &R::readme, WhenAbsent::Always, WhenMissing::Default),
      field("gitignore", &R::gitignore, WhenAbsent::Skip, WhenMissing::Default),
      field("license", &R::license, WhenAbsent::Skip, WhenMissing::Default),
      field("copyrightHolder", &R::copyright_holder, WhenAbsent::Skip, WhenMissing::Default));
};

template <>
struct RecordTraits<app_core::provisioning::DiscoverJobRequest> {
  using R = app_core::provisioning::DiscoverJobRequest;
  static constexpr std::string_view name = "DiscoverJobRequest";
  static constexpr auto fields =
      std::make_tuple(field("root", &R::root), field("maxDepth", &R::max_depth, WhenAbsent::Skip, WhenMissing::Default),
                      field("maxResults", &R::max_results, WhenAbsent::Skip, WhenMissing::Default));
};

}  // namespace git_domain::json
