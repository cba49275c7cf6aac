/*
 * Turns one commit into an explanation response and keeps it as a saved report.
 * explain_commit_with_report tries the saved report first; otherwise explain_commit gathers three
 * facts, request frames them, respond sends them through the gateway and parse_explanation turns
 * the answer text into lists. Parsing tries the outermost braces, then a repaired copy of a
 * cut-off answer, then a fallback made from the commit fact. The response must keep the shape that
 * is_explanation_response accepts, or the saved copy is not served later.
 */
#include "ai_tools/explanation.hpp"

#include <array>
#include <vector>

#include "ai_gateway/framing.hpp"
#include "ai_tools/commit_reports.hpp"
#include "fact_tools.hpp"
#include "git_domain/json.hpp"
#include "git_domain/text.hpp"

namespace ai_tools {

namespace {

// The key names a list in the prompt, the schema, the parsed answer and the fallback; the hint
// reaches the model only through answer_shape.
struct ShapeKey {
  std::string_view key;
  std::string_view hint;
};

constexpr std::array<ShapeKey, 8> kShape{{
    {"summary", "one or two sentences: what this change actually is"},
    {"observed", "fact strings taken only from the supplied data"},
    {"inference", "clearly-labelled interpretations: likely purpose, and how it relates to the surrounding history"},
    {"impact", "files or areas the supplied data shows are affected, and why they matter"},
    {"recommendation", "at most three concrete options"},
    {"risk", "what could go wrong"},
    {"unknowns", "what the data does not show"},
    {"deterministicNextActions", "actions the app can perform for the user"},
}};

// Compares the table with kExplanationKeys position by position at compile time. A key renamed or
// moved in only one of them stops the build; otherwise the reports written here could fail the
// check made when they are loaded.
constexpr bool shape_matches_keys() {
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i].key != kExplanationKeys[i]) return false;
  }
  return true;
}
static_assert(shape_matches_keys());

// One JSON object parsed from `text` (duplicate keys keep their last value,
// nesting deeper than 128 levels refused); none for anything else.
std::optional<nlohmann::json> parse_object(std::string_view text) {
  auto node = git_domain::json::parse(text);
  if (!node || !node->is_object()) return std::nullopt;
  // The parsed node is written out and read again to get a plain nlohmann value. An nlohmann
  // exception on the way becomes none, so the caller can go on to its next attempt.
  try {
    return nlohmann::json::parse(git_domain::json::dump_compact(node->to_json()));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Drops prose or code fences around the object by cutting from the first "{" to the last "}":
// 'Sure: {"risk":[]} Done' gives '{"risk":[]}'. Braces in the surrounding prose widen the span,
// and the parser then decides.
std::optional<nlohmann::json> outer_span(std::string_view text) {
  const std::size_t open = text.find('{');
  const std::size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return parse_object(text.substr(open, close - open + 1));
}

// Closes what a cut-off answer left open.
std::optional<nlohmann::json> repaired(std::string_view text) {
  const std::size_t open = text.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view candidate = text.substr(open);
  // Holds the closers still owed, innermost last. '{"summary": ["Fixes' leaves "}" then "]" here
  // and ends inside a string, so a quote, "]" and "}" are added, giving '{"summary": ["Fixes"]}'.
  std::vector<char> closers;
  bool in_string = false;
  bool escape = false;
  for (char c : candidate) {
    // The character after a backslash is skipped, so an escaped quote does not end the string.
    // Brackets inside strings are ignored for the same reason: they are text, not structure.
    if (escape) {
      escape = false;
      continue;
    }
    if (c == '\\') {
      if (in_string) escape = true;
    } else if (c == '"') {
      in_string = !in_string;
    } else if (!in_string) {
      if (c == '{') {
        closers.push_back('}');
      } else if (c == '[') {
        closers.push_back(']');
      } else if ((c == '}' || c == ']') && !closers.empty()) {
        closers.pop_back();
      }
    }
  }
  std::string fixed(git_domain::text::trim_end(candidate));
  // A backslash at the very end has lost the character it escapes; left in place it would escape
  // the quote added next and keep the string open.
  if (escape && !fixed.empty()) fixed.pop_back();
  if (in_string) {
    fixed += '"';
  } else {
    while (!fixed.empty() && fixed.back() != '"' && fixed.back() != ']' && fixed.back() != '}') fixed.pop_back();
    if (fixed.empty()) return std::nullopt;
  }
  while (!closers.empty()) {
    fixed += closers.back();
    closers.pop_back();
  }
  // The repair is only a guess; text that is still not one valid object, such as a key left
  // without its value, gives none.
  return parse_object(fixed);
}

// A missing or null value becomes an empty list, an array is kept with its elements unchecked, and
// anything else is wrapped: "low" becomes ["low"].
nlohmann::json as_list(const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) return nlohmann::json::array();
  if (value->is_array()) return *value;
  return nlohmann::json::array({*value});
}

// Builds "observed" from whichever commit fields are present with the expected type; others are
// skipped, so a partial fact still works.
nlohmann::json fallback(const nlohmann::json& commit) {
  nlohmann::json observed = nlohmann::json::array();
  if (commit.is_object()) {
    auto string_at = [&](const char* key) -> const std::string* {
      auto it = commit.find(key);
      return it != commit.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    if (const auto* subject = string_at("subject")) observed.push_back("Subject: " + *subject);
    if (const auto* author = string_at("authorName")) {
      if (const auto* at = string_at("authoredAt")) {
        observed.push_back("Authored by " + *author + " on " + *at);
      } else {
        observed.push_back("Authored by " + *author);
      }
    }
    if (const auto* id = string_at("shortOid")) {
      observed.push_back("Commit " + *id);
    } else if (const auto* full = string_at("oid")) {
      observed.push_back("Commit " + *full);
    }
    if (auto it = commit.find("changedFiles"); it != commit.end() && it->is_number_integer()) {
      // Unsigned values are read as unsigned so that large counts do not turn negative; a negative
      // count is left out.
      if (it->is_number_unsigned()) {
        observed.push_back(std::to_string(it->get<std::uint64_t>()) + " file(s) changed");
      } else if (it->get<std::int64_t>() >= 0) {
        observed.push_back(std::to_string(it->get<std::int64_t>()) + " file(s) changed");
      }
    }
    if (auto it = commit.find("isMerge"); it != commit.end() && it->is_boolean() && it->get<bool>()) {
      observed.push_back("This is a merge commit");
    }
    // With no recognised field, the raw fact is listed, so "observed" is not left empty.
    if (observed.empty()) observed.push_back(commit);
  } else {
    observed.push_back(commit);
  }
  nlohmann::json out = nlohmann::json::object();
  // Every key must exist even when its list is empty, because is_explanation_result refuses a
  // result that lacks one.
  for (const auto& [key, hint] : kShape) out[std::string(key)] = nlohmann::json::array();
  out["observed"] = std::move(observed);
  out["unknowns"] = nlohmann::json::array({kFallbackUnknown});
  return out;
}

}  // namespace

std::string answer_shape() {
  std::string out = "{\n";
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    out += "  \"";
    out += kShape[i].key;
    out += "\": [\"";
    out += kShape[i].hint;
    out += "\"]";
    if (i + 1 < kShape.size()) out += ',';
    out += '\n';
  }
  out += '}';
  return out;
}

nlohmann::json explanation_schema() {
  // nlohmann reads a braced list as an object when each element is a pair that starts with a
  // string, and as an array otherwise; keep the brace depth when editing.
  const nlohmann::json list = {{"type", "array"}, {"items", {{"type", "string"}}}};
  nlohmann::json properties = nlohmann::json::object();
  for (const auto& [key, hint] : kShape) properties[std::string(key)] = list;
  return nlohmann::json{
      {"name", "explanation"},
      {"schema",
       {{"type", "object"},
        {"properties", std::move(properties)},
        {"required", {"summary", "observed", "inference", "recommendation", "risk", "unknowns"}}}},
  };
}

std::string facts_text(const nlohmann::json& facts) { return ai_gateway::framing::data_text(facts); }

ai_gateway::CompletionRequest request(std::string_view feature, ai_gateway::ProviderKind provider,
                                      std::string_view instruction, nlohmann::json facts) {
  ai_gateway::CompletionRequest out;
  out.feature = std::string(feature);
  out.messages.push_back(
      {ai_gateway::ChatRole::System, ai_gateway::framing::system_prompt(instruction, answer_shape())});
  // The facts travel as a value so that the gateway redacts each string
  // before the JSON text is written.
  out.messages.push_back(ai_gateway::framing::repo_data_message(ai_gateway::ChatRole::User, "facts", std::move(facts)));
  out.response_schema = explanation_schema();
  out.max_tokens = kExplainMaxTokens;
  out.data_class = ai_gateway::DataClass::Class1RepoMetadata;
  out.provider = provider;
  return out;
}

// Keys outside the table are dropped and absent ones become empty lists. An answer of "{}"
// therefore gives eight empty lists, not the fallback, which is used only when no object can be
// read.
nlohmann::json parse_explanation(std::string_view answer, const nlohmann::json& commit_fact) {
  std::optional<nlohmann::json> object = outer_span(answer);
  if (!object) object = repaired(answer);
  if (!object) return fallback(commit_fact);
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, hint] : kShape) {
    auto it = object->find(std::string(key));
    out[std::string(key)] = as_list(it == object->end() ? nullptr : &*it);
  }
  return out;
}

git_domain::Result<nlohmann::json> respond(const ai_gateway::Gateway& gateway, std::string_view feature,
                                           const ai_gateway::CompletionRequest& req, const nlohmann::json& commit_fact) {
  KVR_TRY(auto completion, gateway.complete(req));
  nlohmann::json response = nlohmann::json::object();
  // These eight keys and their types are what is_explanation_response checks exactly; a key added
  // or renamed here must be changed there too, or new reports will be saved but not loaded.
  response["feature"] = std::string(feature);
  response["label"] = std::string(kSuggestionLabel);
  response["model"] = completion.model;
  response["provider"] = std::string(ai_gateway::to_text(completion.provider));
  response["redactionReport"] =
      completion.redaction_report ? completion.redaction_report->to_json() : nlohmann::json(nullptr);
  response["result"] = parse_explanation(completion.text, commit_fact);
  response["retentionDeclaration"] = completion.retention_declaration;
  response["usage"] = {{"inputTokens", completion.usage.input_tokens},
                       {"outputTokens", completion.usage.output_tokens}};
  return response;
}

git_domain::Result<nlohmann::json> explain_commit(const ai_gateway::Gateway& gateway,
                                                  const git_native_adapter::GitCli& git, std::string_view oid,
                                                  const ai_gateway::routing::AiRouting& routing,
                                                  std::optional<ai_gateway::ProviderKind> provider) {
  KVR_TRY(auto commit, get_commit_metadata(git, oid));
  const ToolResult relationship = get_branch_relationship(git, oid, "HEAD");
  // A commit without parents is compared with the empty tree: "oid^" would
  // name nothing and the commit would look as if it changed nothing.
  const bool root = commit.facts["parents"].empty();
  // "^" names the first parent, so a merge commit is summarised against that parent only.
  const ToolResult diff =
      get_diff_summary(git, root ? std::string(empty_tree_id(oid)) : std::string(oid) + "^", oid);
  nlohmann::json facts = nlohmann::json::object();
  facts["commit"] = std::move(commit.facts);
  facts["diffSummary"] = diff.facts;
  facts["relationshipToHead"] = relationship.facts;
  KVR_TRY(auto kind, ai_gateway::routing::pick_provider(gateway, routing, provider));
  // Copied out before facts is moved into the request, because respond needs it for the fallback.
  const nlohmann::json commit_fact = facts.value("commit", nlohmann::json(nullptr));
  const auto req = request(kExplainFeature, kind, kExplainInstruction, std::move(facts));
  return respond(gateway, kExplainFeature, req, commit_fact);
}

git_domain::Result<nlohmann::json> explain_commit_with_report(const ai_gateway::Gateway& gateway,
                                                              const app_store::Store& store,
                                                              const git_native_adapter::GitCli& git,
                                                              std::string_view commit, bool force_regenerate,
                                                              std::optional<ai_gateway::ProviderKind> provider) {
  // Resolved once up front, so the lookup, the explanation and the save all use the same commit
  // even if the caller's branch or tag moves meanwhile.
  KVR_TRY(auto oid, resolve_commit_oid(git, commit));
  if (!force_regenerate) {
    KVR_TRY(auto saved, load_saved_commit_report(git, oid));
    // A saved report is returned before the routing is read, so the requested provider has no
    // effect on it; it may come from another provider.
    if (saved) return std::move(*saved);
  }
  KVR_TRY(auto routing, ai_gateway::routing::read_routing(store));
  KVR_TRY(auto response, explain_commit(gateway, git, oid, routing, provider));
  // Saving comes last, so only a complete response replaces an earlier report. A failed save is
  // returned as the error in place of the response.
  KVR_TRY_STATUS(save_commit_report(git, oid, response));
  return response;
}

}  // namespace ai_tools
