/*
 * Checks each AI request against stored switches and consents, cleans its messages, passes it to
 * the registered provider and logs the answer. complete() drives this: it reads its gates through
 * setting() and consent_get(), works on a copy of the request, and ends in record_usage(). The
 * same settings and consent tables are written by setting_set_pub() and consent_set(), so a change
 * there takes effect on the next request. Every database method takes the store lock itself and
 * frees it on return, which is why complete() holds none while the provider works.
 */
#include "ai_gateway/gateway.hpp"

#include <algorithm>

#include "ai_gateway/framing.hpp"

#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"

namespace ai_gateway {

namespace {

using git_domain::KvrError;

// The numbered parameters in these statements follow the order of the arguments given to prepare()
// and run(), so the two must change together.
constexpr std::string_view kSelectSetting = "SELECT value FROM settings WHERE group_id = ?1 AND key = ?2";
// The update part leaves out source, which is how an existing row keeps its own. ON CONFLICT needs
// a unique key over group_id and key.
constexpr std::string_view kUpsertSetting =
    "INSERT INTO settings (group_id, key, value, source) VALUES (?1, ?2, ?3, 'global') "
    "ON CONFLICT (group_id, key) DO UPDATE SET value = ?3";
constexpr std::string_view kDeleteSetting = "DELETE FROM settings WHERE group_id = ?1 AND key = ?2";
// There is one row per feature, so a new consent overwrites the former data class, provider and
// grant time instead of adding to them.
constexpr std::string_view kUpsertConsent =
    "INSERT INTO ai_feature_consents (feature, data_class, provider, enabled, requires_preview, granted_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT (feature) DO UPDATE SET data_class = ?2, provider = ?3, enabled = ?4, requires_preview = ?5, "
    "granted_at = ?6";
constexpr std::string_view kSelectConsent =
    "SELECT data_class, provider, enabled, requires_preview, granted_at FROM ai_feature_consents WHERE feature = ?1";
constexpr std::string_view kListConsents =
    "SELECT feature, data_class, provider, enabled, requires_preview, granted_at FROM ai_feature_consents "
    "ORDER BY feature";
constexpr std::string_view kInsertUsage =
    "INSERT INTO ai_usage_events (id, feature, provider, model, data_class, input_tokens, output_tokens, "
    "redactions, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// Joins the failed action and the database message, as in "cannot read consent: " followed by the
// error text.
KvrError store_error(std::string_view what, const app_store::SqlError& error) {
  std::string text(what);
  text += ": ";
  text += error.message;
  return KvrError::store(text);
}

// Reads the five consent columns starting at `first`.
app_store::SqlResult<nlohmann::json> consent_from_row(const app_store::Statement& row, int first,
                                                      std::string feature) {
  // The columns must come in the same order in both consent queries. consent_get() passes first =
  // 0; consent_list() passes 1 because its column 0 is the feature, so there the grant time is
  // read from column 5.
  auto data_class = row.text(first);
  if (!data_class) return std::unexpected(data_class.error());
  auto provider = row.text(first + 1);
  if (!provider) return std::unexpected(provider.error());
  auto enabled = row.int64(first + 2);
  if (!enabled) return std::unexpected(enabled.error());
  auto preview = row.int64(first + 3);
  if (!preview) return std::unexpected(preview.error());
  // Only the grant time may be NULL; it becomes a JSON null below.
  auto granted = row.optional_text(first + 4);
  if (!granted) return std::unexpected(granted.error());
  nlohmann::json consent = nlohmann::json::object();
  // The data class is copied as stored, in the row form such as "class-2", not the long form.
  consent["dataClass"] = *data_class;
  consent["enabled"] = *enabled != 0;
  consent["feature"] = std::move(feature);
  consent["grantedAt"] = *granted ? nlohmann::json(**granted) : nlohmann::json(nullptr);
  consent["provider"] = *provider;
  consent["requiresPreview"] = *preview != 0;
  return consent;
}

ProviderInfo info_of(const ModelProvider& provider) {
  // In the list, a registered provider counts as configured unless it is the local one.
  // Gateway::configured() asks only whether a kind is registered, so the two answers differ for a
  // registered local provider.
  const bool configured = provider.kind() != ProviderKind::Local;
  return ProviderInfo{
      .kind = provider.kind(),
      .configured = configured,
      .capabilities = provider.capabilities(),
      .retention_declaration = provider.retention_declaration(),
      .note = configured ? std::string() : std::string("This deferred provider is not available in the shipped desktop."),
  };
}

}  // namespace

// The transport must not be null, because complete() dereferences it for each provider call.
Gateway::Gateway(app_store::Store store, std::shared_ptr<const transport::AiTransport> transport)
    : store_(std::move(store)), transport_(std::move(transport)) {}

// Callable only on a temporary or moved gateway, whose contents move into the returned one; this
// lets assembly chain calls without copying.
Gateway Gateway::with_provider(std::shared_ptr<const ModelProvider> provider) && {
  register_provider(std::move(provider));
  return std::move(*this);
}

// The pointer must not be null: its kind() is read to find the map key.
void Gateway::register_provider(std::shared_ptr<const ModelProvider> provider) {
  const ProviderKind kind = provider->kind();
  providers_[kind] = std::move(provider);
}

bool Gateway::configured(ProviderKind kind) const { return providers_.contains(kind); }

std::vector<ProviderInfo> Gateway::list_providers() const {
  std::vector<ProviderInfo> list;
  for (const auto& [kind, provider] : providers_) list.push_back(info_of(*provider));
  // The list has a local entry even when no local provider was registered; a throwaway instance
  // supplies its capabilities and retention text.
  if (!providers_.contains(ProviderKind::Local)) {
    providers::LocalModelProvider local;
    list.push_back(ProviderInfo{
        .kind = ProviderKind::Local,
        .configured = false,
        .capabilities = local.capabilities(),
        .retention_declaration = local.retention_declaration(),
        .note = "Deferred provider; not available in the shipped desktop.",
    });
  }
  // The map already yields kinds in ascending order, but a local entry added above sits at the end
  // and belongs first.
  std::stable_sort(list.begin(), list.end(),
                   [](const ProviderInfo& a, const ProviderInfo& b) { return a.kind < b.kind; });
  return list;
}

// The gates run before the provider lookup, so a request that is not permitted gets the refusal
// for that reason even if its provider is also missing. The caller's request is never altered.
git_domain::Result<Completion> Gateway::complete(const CompletionRequest& request) const {
  // 1. The administrator's switch.
  KVR_TRY(auto enabled, setting("ai", "enabled"));
  // Only the exact text "off" stops the call; a missing row, a NULL or another text lets it pass.
  // The feature switch below works the other way round and needs exactly "on".
  if (enabled && *enabled == "off") return std::unexpected(KvrError::ai_disabled());

  // 2. The gate of the declared data class.
  switch (request.data_class) {
    case DataClass::Class0SafeMetadata:
      break;
    case DataClass::Class1RepoMetadata: {
      KVR_TRY(auto feature_switch, setting("ai-features", request.feature));
      if (!feature_switch || *feature_switch != "on") {
        return std::unexpected(KvrError::ai_feature_setting_required(request.feature));
      }
      break;
    }
    case DataClass::Class2CodeDerived: {
      KVR_TRY(auto consent, consent_get(request.feature));
      // A feature without a consent row and one whose consent was withdrawn get the same refusal.
      if (!consent || !(*consent)["enabled"].get<bool>()) {
        return std::unexpected(KvrError::ai_consent_required(request.feature));
      }
      break;
    }
    case DataClass::Class3Sensitive:
      return std::unexpected(KvrError::ai_class3_prohibited(request.feature));
  }

  // 3. The provider asked for; no other is tried in its place.
  const auto found = providers_.find(request.provider);
  if (found == providers_.end()) {
    return std::unexpected(KvrError::ai_provider_not_configured(to_text(request.provider)));
  }

  // 4. Size cap on the caller's content.
  std::uint64_t bytes = 0;
  for (const auto& message : request.messages) bytes += message.content.size();
  // A total of exactly 49152 passes and 49153 is refused. For a data message the count includes
  // the frame text, since that is part of its content.
  if (bytes > kRequestByteCap) {
    return std::unexpected(KvrError::invalid_input("the AI request is " + std::to_string(bytes) +
                                                   " bytes; the cap is " + std::to_string(kRequestByteCap) +
                                                   ": narrow the scope"));
  }

  // 5-6. Secrets never reach a provider that runs off the device. Data is
  // redacted value by value and only then written as text; a text scan of
  // written JSON would miss a token behind an escape such as "\t" and let an
  // assignment's value run on into the members after it.
  CompletionRequest sent = request;
  // One counter spans all messages, so a kind replaced twice in one message and once in another is
  // reported as 3. For the local provider it stays empty, and so does the report.
  redact::Counts counts;
  if (request.provider != ProviderKind::Local) {
    for (auto& message : sent.messages) {
      if (message.data) {
        message.data->value = redact::redact_value(message.data->value, counts);
        // The old content is discarded and rebuilt with the functions repo_data_message() uses, so
        // the frame looks the same with or without redactions.
        message.content = framing::wrap_repo_data(message.data->label, framing::data_text(message.data->value));
        continue;
      }
      auto redacted = redact::redact_text(message.content);
      message.content = std::move(redacted.text);
      for (const auto& hit : redacted.report.hits) counts[hit.kind] += hit.count;
    }
  }
  redact::RedactionReport report = redact::report_from(counts);

  // 7-10. The call itself; only an answered call is recorded.
  KVR_TRY(auto completion, found->second->complete(*transport_, sent));
  completion.redaction_report = report;
  // If the usage row cannot be written, the caller gets that error instead of the answer, so no
  // completion is returned without its record.
  if (auto recorded = record_usage(sent, completion, report.total()); !recorded) {
    return std::unexpected(recorded.error());
  }
  return completion;
}

// The outer result carries a database failure; an empty optional inside it means the feature has
// no consent row.
git_domain::Result<std::optional<nlohmann::json>> Gateway::consent_get(std::string_view feature) const {
  KVR_TRY(auto guard, store_.lock());
  auto stmt = app_store::prepare(*guard, kSelectConsent, feature);
  if (!stmt) return std::unexpected(store_error("cannot read consent", stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(store_error("cannot read consent", row.error()));
  if (!*row) return std::optional<nlohmann::json>();
  auto consent = consent_from_row(*stmt, 0, std::string(feature));
  if (!consent) return std::unexpected(store_error("cannot read consent", consent.error()));
  return std::optional<nlohmann::json>(std::move(*consent));
}

git_domain::Status Gateway::consent_set(std::string_view feature, DataClass data_class, ProviderKind provider,
                                        bool enabled, bool requires_preview) const {
  // Withdrawing consent stores NULL and so erases the earlier grant time. Enabling again, even
  // when already enabled, stamps the current time.
  const std::optional<std::string> granted_at =
      enabled ? std::optional<std::string>(git_domain::time::iso_now()) : std::nullopt;
  KVR_TRY(auto guard, store_.lock());
  auto done = app_store::run(*guard, kUpsertConsent, feature, row_text(data_class), to_text(provider),
                             std::int64_t{enabled ? 1 : 0}, std::int64_t{requires_preview ? 1 : 0}, granted_at);
  if (!done) return std::unexpected(store_error("cannot write consent", done.error()));
  return {};
}

git_domain::Result<std::vector<nlohmann::json>> Gateway::consent_list() const {
  KVR_TRY(auto guard, store_.lock());
  auto stmt = app_store::prepare(*guard, kListConsents);
  if (!stmt) return std::unexpected(store_error("cannot list consents", stmt.error()));
  std::vector<nlohmann::json> list;
  // One row that cannot be read fails the whole list; no partial list is returned. The lock is
  // held until the last row has been read.
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(store_error("cannot list consents", row.error()));
    if (!*row) break;
    auto feature = stmt->text(0);
    if (!feature) return std::unexpected(store_error("cannot list consents", feature.error()));
    auto consent = consent_from_row(*stmt, 1, *feature);
    if (!consent) return std::unexpected(store_error("cannot list consents", consent.error()));
    list.push_back(std::move(*consent));
  }
  return list;
}

git_domain::Result<std::optional<std::string>> Gateway::setting(std::string_view group, std::string_view key) const {
  KVR_TRY(auto guard, store_.lock());
  auto stmt = app_store::prepare(*guard, kSelectSetting, group, key);
  if (!stmt) return std::unexpected(store_error("cannot read setting", stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(store_error("cannot read setting", row.error()));
  // A missing row and a NULL value both end as an empty optional, so callers cannot tell them
  // apart.
  if (!*row) return std::optional<std::string>();
  auto value = stmt->optional_text(0);
  if (!value) return std::unexpected(store_error("cannot read setting", value.error()));
  return *value;
}

git_domain::Status Gateway::setting_set_pub(std::string_view group, std::string_view key,
                                            const std::optional<std::string>& value) const {
  KVR_TRY(auto guard, store_.lock());
  // This tests for presence, not content: an empty string is stored as a value, and only an absent
  // one deletes the row.
  if (value) {
    auto done = app_store::run(*guard, kUpsertSetting, group, key, *value);
    if (!done) return std::unexpected(store_error("cannot write setting", done.error()));
  } else {
    auto done = app_store::run(*guard, kDeleteSetting, group, key);
    if (!done) return std::unexpected(store_error("cannot reset setting", done.error()));
  }
  return {};
}

// The row holds names, counts and times but no prompt or answer text. The model comes from the
// completion, while feature, provider and data class come from the request.
git_domain::Status Gateway::record_usage(const CompletionRequest& sent, const Completion& completion,
                                         std::uint32_t redactions) const {
  const std::string id = "aiu-" + git_domain::new_uuid_v4();
  const std::string now = git_domain::time::iso_now();
  KVR_TRY(auto guard, store_.lock());
  auto done = app_store::run(*guard, kInsertUsage, id, sent.feature, to_text(sent.provider), completion.model,
                             row_text(sent.data_class), std::int64_t{completion.usage.input_tokens},
                             std::int64_t{completion.usage.output_tokens}, std::int64_t{redactions}, now);
  if (!done) return std::unexpected(store_error("cannot record AI usage", done.error()));
  return {};
}

Gateway make_gateway(app_store::Store store) {
  // with_provider() can be called here because the new gateway is a temporary.
  return Gateway(std::move(store), std::make_shared<transport::OfflineAiTransport>())
      .with_provider(std::make_shared<providers::LocalModelProvider>());
}

}  // namespace ai_gateway
