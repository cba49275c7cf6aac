#pragma once
// plan::RefAnswers: what a plan asked git about HEAD, the refs and the
// objects they reach (never the index or the working tree), kept with the
// plan. Those answers cannot change while HEAD, every ref and the pseudo-refs
// (ORIG_HEAD, FETCH_HEAD ...) stay as they were, so the re-plan before a run
// whose reading shows them unchanged takes them instead of asking again
// (see `ref_answers_identity`); anything the working tree or the index
// decides is read again.
//
// One plan's threads share it; every member is safe to call from any of
// them. Each answer is computed once: a thread asking for an answer another
// is computing waits for it rather than running the same git command beside
// it (the plan's arm and the planner's frame ask the same questions at the
// same moment).

#include <any>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "operation_orchestrator/planner.hpp"

namespace operation_orchestrator::plan {

class RefAnswers {
 public:
  // The answer kept for `key`, or `compute()`'s, kept from now on.
  template <class T, class F>
  T get(const std::string& key, F&& compute) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      auto& kept = answers_[key];
      if (!kept) kept = std::make_shared<Slot>();
      slot = kept;
    }
    std::call_once(slot->once, [&] {
      slot->answer = std::any(T(compute()));
      slot->ready.store(true, std::memory_order_release);
    });
    if (const T* kept = std::any_cast<T>(&slot->answer)) return *kept;
    // Asked before under the same key for another type: not shared.
    return compute();
  }

  // The answer kept for `key` when it is there already; none while it is
  // still being worked out, or was never asked. Never waits or asks.
  template <class T>
  [[nodiscard]] std::optional<T> known(const std::string& key) const {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      const auto found = answers_.find(key);
      if (found == answers_.end()) return std::nullopt;
      slot = found->second;
    }
    if (!slot->ready.load(std::memory_order_acquire)) return std::nullopt;
    if (const T* kept = std::any_cast<T>(&slot->answer)) return *kept;
    return std::nullopt;
  }

  // An answer known without asking (HEAD's id from the plan's reading).
  template <class T>
  void put(const std::string& key, T answer) {
    auto slot = std::make_shared<Slot>();
    std::call_once(slot->once, [&] {
      slot->answer = std::any(std::move(answer));
      slot->ready.store(true, std::memory_order_release);
    });
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(key, std::move(slot));
  }

  // The refs the reading these answers rest on listed (full name -> the id
  // it resolves to). Set once, before the plan's threads start.
  void know_listed_refs(std::shared_ptr<const std::map<std::string, std::string>> refs) {
    listed_refs_ = std::move(refs);
  }
  // The id of `revision` when it is the full name of a listed ref: git
  // tries a name exactly as given before any other reading of it, so
  // "rev-parse --verify refs/heads/x" names that ref's id. None for any
  // other revision, or a name the listing lacks (git may still find
  // something by it).
  [[nodiscard]] std::optional<std::string> listed_ref(const std::string& revision) const {
    if (!listed_refs_ || !revision.starts_with("refs/")) return std::nullopt;
    const auto found = listed_refs_->find(revision);
    if (found == listed_refs_->end()) return std::nullopt;
    return found->second;
  }

 private:
  struct Slot {
    std::once_flag once;
    std::any answer;
    std::atomic<bool> ready{false};
  };
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Slot>> answers_;
  std::shared_ptr<const std::map<std::string, std::string>> listed_refs_;
};

// Whether a revision's meaning follows from HEAD, the refs and the objects
// alone: not one that names a path (":path", "HEAD:path") or a reflog entry
// ("@{1}", "main@{yesterday}", "@{-1}"), whose answer the index, the clock
// or a reflog decides.
bool answer_kept_for(std::string_view revision);

template <class T, class F>
T PlanContext::ref_answer(const std::string& key, F&& compute) const {
  if (reads == nullptr || !reads->ref_answers) return compute();
  return reads->ref_answers->template get<T>(key, std::forward<F>(compute));
}

}  // namespace operation_orchestrator::plan
