/*
 * Decodes clone, create and discover requests, either from raw text or from already parsed JSON.
 * Each public function picks the request type for one of two shared templates, which turn a
 * reader's error into an invalid_input error with the same text.
 */
#include "app_core/provisioning/requests.hpp"

#include "git_domain/kvr_error.hpp"

namespace app_core::provisioning {

namespace {

template <class R>
git_domain::Result<R> decode(const git_domain::json::Json& value) {
  auto read = git_domain::json::read_value<R>(value);
  if (!read) return std::unexpected(git_domain::KvrError::invalid_input(read.error().to_string()));
  // The reader's result has a different error type, so the value is moved out into a new Result
  // instead of returning read itself.
  return std::move(*read);
}

template <class R>
git_domain::Result<R> decode_text(std::string_view text) {
  // Parsing and reading happen in this one call, so malformed JSON and unfit fields are reported
  // alike.
  auto read = git_domain::json::read_text<R>(text);
  if (!read) return std::unexpected(git_domain::KvrError::invalid_input(read.error().to_string()));
  return std::move(*read);
}

}  // namespace

git_domain::Result<CloneJobRequest> decode_clone_request_text(std::string_view text) {
  return decode_text<CloneJobRequest>(text);
}
git_domain::Result<CreateJobRequest> decode_create_request_text(std::string_view text) {
  return decode_text<CreateJobRequest>(text);
}
git_domain::Result<DiscoverJobRequest> decode_discover_request_text(std::string_view text) {
  return decode_text<DiscoverJobRequest>(text);
}

git_domain::Result<CloneJobRequest> decode_clone_request(const git_domain::json::Json& value) {
  return decode<CloneJobRequest>(value);
}
git_domain::Result<CreateJobRequest> decode_create_request(const git_domain::json::Json& value) {
  return decode<CreateJobRequest>(value);
}
git_domain::Result<DiscoverJobRequest> decode_discover_request(const git_domain::json::Json& value) {
  return decode<DiscoverJobRequest>(value);
}

}  // namespace app_core::provisioning
