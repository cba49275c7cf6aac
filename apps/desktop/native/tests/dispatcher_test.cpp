/*
 * Tests the frame that carries a call from the window to a command body and back: name lookup,
 * shared state, argument decoding, the body on a task pool, and the answer. A small Recorder takes
 * the place of the core and counts the calls that reach it, so a test can tell a refusal by the
 * frame from a failure in the body. Later tests cover how long commands share the pool's workers
 * and how a command's repository changes are held until its answer has gone out.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "git_domain/result.hpp"
#include "kovra_desktop/dispatcher.hpp"
#include "kovra_desktop/event_bridge.hpp"

namespace kovra_desktop_lib {
// GoogleTest looks this up in the namespace of Answer, so it stands outside the unnamed namespace
// below.
void PrintTo(const Answer& a, std::ostream* os) { *os << (a.success ? "ok " : "failure ") << a.json; }

namespace {

using git_domain::KvrError;
using git_domain::Result;
using testing::FakeHost;
using testing::SentEvent;

// A shared value standing where the application core stands, recording what
// the frame handed it.
struct Recorder {
  // Atomic because asynchronous bodies count on pool threads while the test thread reads.
  std::atomic<int> calls = 0;
  // Makes absence visible in the answer: "r1" with limit 7 gives "r1:7", and without a limit
  // "r1:none".
  Result<std::string> echo(const std::string& repo_id, std::optional<std::uint32_t> limit) {
    ++calls;
    return repo_id + ":" + (limit ? std::to_string(*limit) : "none");
  }
  Result<void> nothing() {
    ++calls;
    return {};
  }
  // Returns the opposite, so an answer that merely repeated the argument would not pass.
  Result<bool> flag(bool value) {
    ++calls;
    return !value;
  }
  // "details" selects an error that carries a details object; another value gives a not-found
  // error without one.
  Result<void> fail(const std::string& which) {
    ++calls;
    if (which == "details") {
      return std::unexpected(KvrError::invalid_input("bad").with_details(nlohmann::json{{"field", "x"}}));
    }
    return std::unexpected(KvrError::repo_not_found(which));
  }
};

// One command for each shape the frame handles: required and optional arguments, void and bool
// results, errors, a body without shared state and a synchronous body. call_with looks up the
// shared Recorder and then decodes the arguments in the order listed; call needs no shared value.
std::shared_ptr<const CommandTable> sample_table() {
  auto table = std::make_shared<CommandTable>();
  table->add_async("sample_echo", [](const CommandContext& ctx) {
    return frame::call_with<Recorder>(ctx, &Recorder::echo, Arg<std::string>{"repoId"},
                                      OptArg<std::uint32_t>{"limit"});
  });
  table->add_async("sample_nothing",
                   [](const CommandContext& ctx) { return frame::call_with<Recorder>(ctx, &Recorder::nothing); });
  table->add_async("sample_flag", [](const CommandContext& ctx) {
    return frame::call_with<Recorder>(ctx, &Recorder::flag, Arg<bool>{"value"});
  });
  table->add_async("sample_fail", [](const CommandContext& ctx) {
    return frame::call_with<Recorder>(ctx, &Recorder::fail, Arg<std::string>{"which"});
  });
  table->add_async("sample_pair", [](const CommandContext& ctx) {
    return frame::call(
        ctx, [](const std::string& a, std::uint64_t b) { return a + std::to_string(b); }, Arg<std::string>{"first"},
        Arg<std::uint64_t>{"second"});
  });
  table->add_sync("sample_sync", [](const CommandContext&) { return Answer::ok("42"); });
  return table;
}

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : pool_(2), dispatcher_(sample_table(), host_, pool_) {
    // The Recorder has to be registered before the first call, since call_with refuses a command
    // whose shared value is missing.
    host_.state().manage(recorder_);
  }

  // Sends one call and waits for its answer. A promise cannot be copied, so the callback shares it
  // through a pointer and can itself be copied.
  Answer call(const std::string& name, const std::string& args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatcher_.handle(CommandCall{name, args, [promise](Answer a) { promise->set_value(std::move(a)); }});
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return future.get();
  }

  // The dispatcher is built with the host and the pool, so both are declared before it and are
  // destroyed after it.
  FakeHost host_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  TaskPool pool_;
  Dispatcher dispatcher_;
};

struct FrameCase {
  std::string label;
  std::string command;
  std::string args;
  Answer expected;
  // How often the Recorder must have been reached: 0 for a refusal by the frame, and also for
  // commands that do not use it.
  int core_calls;
};

using testing::plain;

class FrameCases : public DispatcherTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameCases, AnswersAsTheFrameRequires) {
  const FrameCase& c = GetParam();
  EXPECT_EQ(call(c.command, c.args), c.expected);
  EXPECT_EQ(recorder_->calls.load(), c.core_calls);
}

const std::string kMissingRepoId =
    "invalid args `repoId` for command `sample_echo`: command sample_echo missing required key repoId";

// Names match exactly, so another case or a trailing blank is an unknown command. A null optional
// counts as absent, a null required argument is a wrong type, and unknown keys are ignored. An
// empty argument text is enough for a command without arguments. 18446744073709551615 is the
// largest 64-bit value and must come through without rounding.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameCases,
    ::testing::Values(
        FrameCase{"unknown_by_case", "Sample_echo", "{}", {false, plain("Command Sample_echo not found")}, 0},
        FrameCase{"unknown_trailing_blank", "sample_echo ", "{}", {false, plain("Command sample_echo  not found")}, 0},
        FrameCase{"optional_absent", "sample_echo", R"({"repoId":"r1"})", {true, R"("r1:none")"}, 1},
        FrameCase{"optional_null_is_absent", "sample_echo", R"({"repoId":"r1","limit":null})", {true, R"("r1:none")"}, 1},
        FrameCase{"optional_given", "sample_echo", R"({"repoId":"r1","limit":7})", {true, R"("r1:7")"}, 1},
        FrameCase{"unknown_keys_ignored", "sample_echo", R"({"repoId":"r","other":[1]})", {true, R"("r:none")"}, 1},
        FrameCase{"required_missing", "sample_echo", "{}", {false, plain(kMissingRepoId)}, 0},
        FrameCase{"required_null", "sample_echo", R"({"repoId":null})",
                  {false, plain("invalid args `repoId` for command `sample_echo`: invalid type: null, expected a string")},
                  0},
        FrameCase{"required_wrong_kind", "sample_echo", R"({"repoId":5})",
                  {false, plain("invalid args `repoId` for command `sample_echo`: invalid type: integer `5`, expected a "
                                "string")},
                  0},
        FrameCase{"optional_wrong_kind", "sample_echo", R"({"repoId":"r","limit":"7"})",
                  {false, plain("invalid args `limit` for command `sample_echo`: invalid type: string \"7\", expected "
                                "u32")},
                  0},
        FrameCase{"first_missing_named_only", "sample_pair", "{}",
                  {false, plain("invalid args `first` for command `sample_pair`: command sample_pair missing required "
                                "key first")},
                  0},
        FrameCase{"no_state_needed", "sample_pair", R"({"first":"n","second":18446744073709551615})",
                  {true, R"("n18446744073709551615")"}, 0},
        FrameCase{"void_answers_null", "sample_nothing", R"({"ignored":true})", {true, "null"}, 1},
        FrameCase{"bool_answers_bare", "sample_flag", R"({"value":false})", {true, "true"}, 1},
        FrameCase{"no_args_object", "sample_nothing", "", {true, "null"}, 1},
        FrameCase{"sync_answers", "sample_sync", "{}", {true, "42"}, 0}),
    [](const auto& info) { return info.param.label; });

TEST_F(DispatcherTest, WholeNumbersOutsideTheirWidthAreDecodingFailures) {
  // The limit is an unsigned 32-bit number, so 4294967296 is one past the largest value. A
  // negative number, a fraction, a number in quotes and a boolean are refused too, not converted.
  for (const std::string value : {"-5", "12.5", "4294967296", "\"125\"", "true"}) {
    const Answer a = call("sample_echo", R"({"repoId":"r","limit":)" + value + "}");
    EXPECT_FALSE(a.success) << value;
    EXPECT_TRUE(a.json.starts_with(R"("invalid args `limit` for command `sample_echo`: )")) << a.json;
  }
  EXPECT_EQ(recorder_->calls.load(), 0);
}

TEST_F(DispatcherTest, KvrErrorsAnswerTheirObjectWithDetailsOnlyWhenPresent) {
  const Answer without = call("sample_fail", R"({"which":"repo-9"})");
  ASSERT_FALSE(without.success);
  const auto object = nlohmann::ordered_json::parse(without.json);
  // The parsed object keeps the written order, so both the set of keys and their order are
  // checked. Without details there are five keys; with details there are six, and details comes
  // last.
  ASSERT_EQ(object.size(), 5U);
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "summary", "whatHappened", "whatRemainsSafe", "recommendedAction"}));
  EXPECT_EQ(object["code"], "KVR-REPO-DISCOVERY-0001");

  const Answer with = call("sample_fail", R"({"which":"details"})");
  const auto detailed = nlohmann::ordered_json::parse(with.json);
  ASSERT_EQ(detailed.size(), 6U);
  EXPECT_EQ(detailed.items().begin().key(), "code");
  EXPECT_EQ(std::prev(detailed.end()).key(), "details");
  EXPECT_EQ(detailed["details"]["field"], "x");
}

TEST(DispatcherState, MissingSharedValueIsRefusedBeforeDecoding) {
  FakeHost host;
  TaskPool pool(1);
  // No Recorder is registered here and the arguments lack repoId as well, so the call has two
  // reasons to fail and the answer shows which is checked first.
  Dispatcher dispatcher(sample_table(), host, pool);
  std::promise<Answer> promise;
  auto future = promise.get_future();
  dispatcher.handle(CommandCall{"sample_echo", "{}", [&](Answer a) { promise.set_value(std::move(a)); }});
  const Answer a = future.get();
  EXPECT_FALSE(a.success);
  // Not the missing-key failure: the state is checked first.
  EXPECT_NE(a.json.find("`state`"), std::string::npos) << a.json;
  EXPECT_NE(a.json.find("sample_echo"), std::string::npos) << a.json;
  EXPECT_EQ(a.json.find("repoId"), std::string::npos) << a.json;
}

TEST(DispatcherAsync, SlowBodiesDoNotHoldBackOtherCalls) {
  FakeHost host;
  // Two workers: the slow body blocks one until it is released, and the quick call needs the
  // other.
  TaskPool pool(2);
  auto table = std::make_shared<CommandTable>();
  std::promise<void> release;
  // A shared future can be copied into the body, and each copy can be waited on.
  auto released = release.get_future().share();
  table->add_async("slow_one", [released](const CommandContext&) {
    released.wait();
    return Answer::null();
  });
  table->add_async("quick_one", [](const CommandContext&) { return Answer::ok("1"); });
  Dispatcher dispatcher(table, host, pool);

  std::promise<Answer> slow;
  std::promise<Answer> quick;
  CommandCall slow_call{"slow_one", "{}", [&](Answer a) { slow.set_value(a); }};
  EXPECT_TRUE(dispatcher.dispatch(slow_call));  // returns without waiting for the body
  dispatcher.handle(CommandCall{"quick_one", "{}", [&](Answer a) { quick.set_value(a); }});
  auto quick_answer = quick.get_future();
  EXPECT_EQ(quick_answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(quick_answer.get(), Answer::ok("1"));
  // Released only after the quick answer was seen, which proves that it did not have to wait for
  // the slow body.
  release.set_value();
  EXPECT_EQ(slow.get_future().get(), Answer::null());
}

TEST(DispatcherAsync, LongCommandsCannotTakeEveryWorker) {
  FakeHost host;
  TaskPool pool(4);  // two may run long commands at once
  ASSERT_EQ(pool.long_limit(), 2u);
  auto table = std::make_shared<CommandTable>();
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  // The command's name is what puts it in the long class, so the body is registered under the name
  // of a real long command.
  table->add_async("repository_fetch", [&, released](const CommandContext&) {
    const int now = ++running;
    // Raises most to now unless another thread already stored a higher value. A failed exchange
    // reloads seen, so the loop ends once the value is stored or now is no longer the larger one.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    released.wait();
    --running;
    return Answer::null();
  });
  table->add_async("repository_status", [](const CommandContext&) { return Answer::ok("1"); });
  Dispatcher dispatcher(table, host, pool);

  constexpr int kFetches = 6;
  // Sized once and never resized, because the callbacks keep references to its elements.
  std::vector<std::promise<Answer>> fetched(kFetches);
  for (auto& promise : fetched) {
    dispatcher.handle(CommandCall{"repository_fetch", "{}", [&promise](Answer a) { promise.set_value(a); }});
  }
  // Six minutes-long fetches are queued or running; quick calls still answer.
  for (int i = 0; i < 5; ++i) {
    std::promise<Answer> quick;
    dispatcher.handle(CommandCall{"repository_status", "{}", [&](Answer a) { quick.set_value(a); }});
    auto answer = quick.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready) << i;
    EXPECT_EQ(answer.get(), Answer::ok("1"));
  }
  // With four workers and a bound of two, two fetches block and four wait in the queue, which
  // leaves two workers for the quick calls.
  EXPECT_LE(running.load(), 2);
  release.set_value();
  // The queued fetches all run once the bound frees up.
  for (auto& promise : fetched) {
    auto answer = promise.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(answer.get(), Answer::null());
  }
  // Equality and not just an upper limit: the bound is kept, and both long places are really used.
  EXPECT_EQ(most.load(), 2);
}

TEST(TaskPoolTest, ABoundOfOneStillRunsEveryLongTaskInOrder) {
  std::vector<int> order;
  std::mutex order_mutex;
  std::promise<void> done;
  {
    // Two workers but only one long task at a time, so the tasks cannot overtake each other and
    // must finish in the order they were posted.
    TaskPool pool(2, 1);
    for (int i = 0; i < 4; ++i) {
      pool.post(
          [&, i] {
            // Tasks may run on different workers, so the list is guarded. The fourth entry
            // completes the promise, which happens only once.
            std::lock_guard lock(order_mutex);
            order.push_back(i);
            if (order.size() == 4) done.set_value();
          },
          TaskPool::TaskClass::Long);
    }
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(DispatcherAsync, NetworkAndRepositoryWideCommandsAreLong) {
  for (const char* name : {"repository_fetch", "clone_repository_start", "doctor_scan", "history_search",
                           "operation_execute", "provider_prs", "cloud_sign_in_poll", "update_check"}) {
    EXPECT_TRUE(long_running_command(name)) << name;
  }
  // operation_execute_direct begins like the long operation_execute and is still not long, so a
  // shared beginning must not be enough to match.
  for (const char* name : {"repository_status", "core_ping", "catalogue_list", "settings_get", "util_open_terminal",
                           "operation_execute_direct"}) {
    EXPECT_FALSE(long_running_command(name)) << name;
  }
}

// A body that stages: it reports progress, reports its repository changed
// (twice, as a core that also upkeeps the catalogue may), and meanwhile a
// watcher on another thread reports an outside change.
Answer staging_body(DesktopEventSink& sink) {
  git_domain::OperationProgressEvent progress;
  progress.operation_id = "op-1";
  progress.status = "executing";
  sink.emit(progress);
  sink.emit(git_domain::RepositoryChangedEvent{"repo-1", git_domain::RepositoryChangedReason::OperationCompleted});
  sink.emit(git_domain::RepositoryChangedEvent{"repo-1", git_domain::RepositoryChangedReason::OperationCompleted});
  // Changes are held per thread, so one sent from here is not held back. Joining before the return
  // makes sure that it has been sent before the answer.
  std::thread watcher([&] {
    sink.emit(git_domain::RepositoryChangedEvent{"repo-2", git_domain::RepositoryChangedReason::ExternalChange});
  });
  watcher.join();
  return Answer::ok("\"staged\"");
}

TEST(DispatcherEvents, ChangeEventsOfACommandFollowItsAnswer) {
  // A synchronous body and an asynchronous one must follow the same order, so the whole scenario
  // runs once for each.
  for (const auto kind : {CommandKind::Synchronous, CommandKind::Asynchronous}) {
    SCOPED_TRACE(kind == CommandKind::Synchronous ? "synchronous" : "asynchronous");
    FakeHost host;
    DesktopEventSink sink(host);
    TaskPool pool(2);
    auto table = std::make_shared<CommandTable>();
    auto body = [&sink](const CommandContext&) { return staging_body(sink); };
    if (kind == CommandKind::Synchronous) {
      table->add_sync("stage_now", body);
    } else {
      table->add_async("stage_now", body);
    }
    Dispatcher dispatcher(table, host, pool);

    std::promise<std::vector<SentEvent>> at_answer;
    // The events are copied inside the answer callback, which fixes what had been sent at that
    // moment; reading them later could already include the held change.
    dispatcher.handle(CommandCall{"stage_now", "{}", [&](Answer a) {
                                    EXPECT_EQ(a, Answer::ok("\"staged\""));
                                    at_answer.set_value(host.events());
                                  }});
    auto seen = at_answer.get_future();
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Before the answer: the progress and the other thread's change only.
    const auto before = seen.get();
    ASSERT_EQ(before.size(), 2U);
    EXPECT_EQ(before[0].name, "operation-progress");
    EXPECT_EQ(before[1], (SentEvent{"*", "repository-changed", R"({"repositoryId":"repo-2","reason":"external-change"})"}));
    // After it: the command's own change, once.
    std::vector<SentEvent> after;
    // The held change is sent after the answer, perhaps on another thread, so it is awaited for up
    // to 500 rounds of 2 ms, about a second.
    for (int i = 0; i < 500 && after.size() < 3; ++i) {
      after = host.events();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Four events went into the sink and three came out: the progress, the change of repo-2, and
    // the two equal changes of repo-1 merged into one.
    ASSERT_EQ(after.size(), 3U);
    EXPECT_EQ(after[2],
              (SentEvent{"*", "repository-changed", R"({"repositoryId":"repo-1","reason":"operation-completed"})"}));
  }
}

TEST(DispatcherEvents, NestedHoldersSendOnlyWhenTheOutermostReleases) {
  FakeHost host;
  DesktopEventSink sink(host);
  {
    HeldChanges outer;
    {
      // The inner holder ends with its block, yet nothing may be sent while outer still holds.
      HeldChanges inner;
      sink.emit(git_domain::RepositoryChangedEvent{"repo-1", git_domain::RepositoryChangedReason::OperationCompleted});
    }
    sink.emit(git_domain::RepositoryChangedEvent{"repo-1", git_domain::RepositoryChangedReason::OperationCompleted});
    EXPECT_TRUE(host.events().empty());
    // Both emits were equal, so the release sends a single event. The end of outer's block must
    // not send it again: the final count of 2 is this event and the one emitted afterwards.
    outer.release();
    EXPECT_EQ(host.events().size(), 1U);
  }
  // No holder left on this thread: events pass at once again.
  sink.emit(git_domain::RepositoryChangedEvent{"repo-1", git_domain::RepositoryChangedReason::Watcher});
  EXPECT_EQ(host.events().size(), 2U);
}

TEST(CommandTableTest, RefusesADuplicateName) {
  CommandTable table;
  table.add_async("one_name", [](const CommandContext&) { return Answer::null(); });
  // Both kinds share one set of names, so a synchronous command cannot take the name of an
  // asynchronous one.
  EXPECT_THROW(table.add_sync("one_name", [](const CommandContext&) { return Answer::null(); }), std::logic_error);
}

}  // namespace
}  // namespace kovra_desktop_lib
