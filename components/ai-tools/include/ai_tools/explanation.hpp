#pragma once
// The commit explanation: the one conversation with a model that this
// application holds. The request carries framed, untrusted repository facts;
// the answer is read leniently and normalised to eight lists, or replaced
// by a deterministic fallback built from the repository's own facts. The
// model's answer can never make the explanation fail.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai_gateway/gateway.hpp"
#include "ai_gateway/records.hpp"
#include "ai_gateway/routing.hpp"
#include "app_store/store.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace ai_tools {

inline constexpr std::string_view kExplainFeature = "explain-commit";
inline constexpr std::uint32_t kExplainMaxTokens = 2400;

inline constexpr std::string_view kExplainInstruction =
    "Explain why this commit exists: what it changed (from the diff summary), its likely purpose, how it relates to "
    "the current branch and nearby history, what impact the touched files imply, and what remains unknown from this "
    "data alone. Keep observed facts strictly separate from inference.";

inline constexpr std::string_view kSuggestionLabel =
    "AI suggestion: verify before acting (AI-006); the deterministic engine remains the authority (\u00a713.1).";

inline constexpr std::string_view kFallbackUnknown =
    "No explanation was generated for this commit. The facts above are read from the repository and are unaffected.";

// The eight lists of every explanation, in the order the model is shown.
inline constexpr std::array<std::string_view, 8> kExplanationKeys{
    "summary", "observed", "inference", "impact", "recommendation", "risk", "unknowns", "deterministicNextActions"};

// The object the model is told to answer with (ten lines, no final line feed).
std::string answer_shape();
// The structure handed to providers with structured output.
nlohmann::json explanation_schema();
// The facts as compact JSON (keys in ascending order) in which no "<"
// appears, so repository text cannot end the untrusted-data frame early.
std::string facts_text(const nlohmann::json& facts);

// The completion request of one explanation; cannot fail.
ai_gateway::CompletionRequest request(std::string_view feature, ai_gateway::ProviderKind provider,
                                      std::string_view instruction, nlohmann::json facts);

// The answer text as the eight lists, or the fallback; never fails.
nlohmann::json parse_explanation(std::string_view answer, const nlohmann::json& commit_fact);

// Sends the request through the gateway and builds the explanation
// response; only the gateway's failure is returned.
git_domain::Result<nlohmann::json> respond(const ai_gateway::Gateway& gateway, std::string_view feature,
                                           const ai_gateway::CompletionRequest& request,
                                           const nlohmann::json& commit_fact);

// The model part of the road: three facts, the provider choice, the request
// and the answer. `oid` is a full object id.
git_domain::Result<nlohmann::json> explain_commit(const ai_gateway::Gateway& gateway,
                                                  const git_native_adapter::GitCli& git, std::string_view oid,
                                                  const ai_gateway::routing::AiRouting& routing,
                                                  std::optional<ai_gateway::ProviderKind> provider);

// The whole road below the repository lookup: resolve the commit, serve
// the saved report unless a fresh one is asked for, otherwise read the
// routing, explain and save. A failed explanation leaves an earlier report
// untouched.
git_domain::Result<nlohmann::json> explain_commit_with_report(const ai_gateway::Gateway& gateway,
                                                              const app_store::Store& store,
                                                              const git_native_adapter::GitCli& git,
                                                              std::string_view commit, bool force_regenerate,
                                                              std::optional<ai_gateway::ProviderKind> provider);

}  // namespace ai_tools
