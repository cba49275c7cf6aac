/*
 * Turns the result of a manifest check into an update offer for the main window and installs that
 * update on request. What the facility finds is first filtered by the channel read from the
 * manifest URL, then kept as the pending offer in UpdateState and announced by an event; the
 * update_check command and the periodic checker share that path. Installing repeats the check
 * rather than relying on the pending offer, then downloads, installs and leaves a shell waiting
 * for this process to end. The mutex in UpdateState guards the pending offer, which commands and
 * the checker thread both touch.
 */
#include "kovra_desktop/updates.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <glib.h>

#include "git_domain/text.hpp"
#include "kovra_desktop/app_context.hpp"
#include "kovra_desktop/install_layout.hpp"

namespace kovra_desktop_lib::updates {

namespace {

// One leading plus is dropped, so "+5" gives 5, while "", "+", "-1" and "3-beta" give nothing. A
// number too large for 64 bits is refused through the error from from_chars.
std::optional<std::uint64_t> semver_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Pads but never cuts, so 7 becomes "07" and 123 stays "123". A negative value would keep its
// minus sign, so callers pass magnitudes.
std::string two_digits(long long value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

// A true "mandatory" flag decides at once; a false or missing one still leaves minSupportedVersion
// to be weighed. A version that does not parse makes the update optional.
bool is_mandatory(const Update& update, std::string_view current_version) {
  const auto kovra = update.raw.find("kovra");
  if (kovra == update.raw.end() || !kovra->is_object()) return false;
  if (const auto mandatory = kovra->find("mandatory"); mandatory != kovra->end() && mandatory->is_boolean() &&
                                                       mandatory->get<bool>()) {
    return true;
  }
  const auto minimum = kovra->find("minSupportedVersion");
  if (minimum == kovra->end() || !minimum->is_string()) return false;
  const auto running = parse_semver(current_version);
  const auto lowest = parse_semver(minimum->get<std::string>());
  // The arrays compare number by number from the left, so 1.9.0 is below 1.10.0, which a
  // comparison of the strings would reverse.
  return running && lowest && *running < *lowest;
}

}  // namespace

// "1.2" fails because the text runs out of dots at the second piece, and "1.2.3-beta" fails
// because its last piece is not all digits.
std::optional<std::array<std::uint64_t, 3>> parse_semver(std::string_view text) {
  text = git_domain::text::trim(text);
  std::array<std::uint64_t, 3> version{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    const auto piece = semver_piece(text.substr(0, dot));
    if (!piece) return std::nullopt;
    version[i] = *piece;
    if (dot == std::string_view::npos) {
      if (i < 2) return std::nullopt;
      break;
    }
    text.remove_prefix(dot + 1);
  }
  return version;
}

// Takes the name of the directory that holds the manifest: "/updates/beta/latest.json?x=1" is cut
// to "/updates/beta", which yields "beta". The result is empty when there is no slash, or only a
// leading one.
std::string channel_of(std::string_view manifest_url) {
  // The query and fragment go first, since a slash inside them would otherwise be taken for the
  // last path separator.
  const auto query = manifest_url.find_first_of("?#");
  std::string_view path = manifest_url.substr(0, query);
  const auto last = path.rfind('/');
  if (last == std::string_view::npos || last == 0) return {};
  path = path.substr(0, last);
  const auto previous = path.rfind('/');
  return std::string(previous == std::string_view::npos ? path : path.substr(previous + 1));
}

// Only a declared string channel that differs from ours rejects the update. A manifest without one
// passes, and a rejected update looks to callers just like no update.
std::optional<Update> admissible(std::optional<Update> update, std::string_view channel) {
  if (!update) return std::nullopt;
  const auto kovra = update->raw.find("kovra");
  if (kovra == update->raw.end() || !kovra->is_object()) return update;
  const auto declared = kovra->find("channel");
  if (declared == kovra->end() || !declared->is_string()) return update;
  if (declared->get<std::string>() != channel) return std::nullopt;
  return update;
}

// Prints the time as seen at the given offset, with the hour unpadded: 05:07:09 UTC on 5 March
// 2024 with offset 3600 gives "2024-03-05 6:07:09.0 +01:00:00". The fraction is padded to nine
// digits as a nanosecond count, then loses trailing zeros down to one digit.
std::string format_pub_date(const PublishedAt& date) {
  using namespace std::chrono;
  const auto local = date.utc + seconds(date.offset_seconds);
  // Flooring rounds towards the past even before 1970, so the time of day left over is never
  // negative.
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss time(local - day);
  const int y = static_cast<int>(ymd.year());
  std::string year = std::to_string(y < 0 ? -y : y);
  while (year.size() < 4) year = "0" + year;
  if (y < 0) year = "-" + year;
  std::string fraction = std::to_string(time.subseconds().count());
  while (fraction.size() < 9) fraction = "0" + fraction;
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // The sign is written separately because -1800 has zero whole hours, and its minus would be lost
  // in the division.
  const std::int32_t offset = date.offset_seconds < 0 ? -date.offset_seconds : date.offset_seconds;
  return year + "-" + two_digits(static_cast<unsigned>(ymd.month())) + "-" +
         two_digits(static_cast<unsigned>(ymd.day())) + " " + std::to_string(time.hours().count()) + ":" +
         two_digits(time.minutes().count()) + ":" + two_digits(time.seconds().count()) + "." + fraction + " " +
         (date.offset_seconds < 0 ? "-" : "+") + two_digits(offset / 3600) + ":" + two_digits((offset % 3600) / 60) +
         ":" + two_digits(offset % 60);
}

UpdateInfo to_info(const Update& update, std::string_view current_version) {
  UpdateInfo info;
  info.current_version = std::string(current_version);
  info.version = update.version;
  info.notes = update.notes;
  if (update.pub_date) info.pub_date = format_pub_date(*update.pub_date);
  info.mandatory = is_mandatory(update, current_version);
  return info;
}

// Keeps three outcomes apart: an error text, an empty optional when nothing is on offer, and the
// update itself.
std::expected<std::optional<Update>, std::string> checked_update(const UpdateConfig& config) {
  auto found = facility::check(config);
  if (!found) return std::unexpected(found.error());
  return admissible(std::move(*found), channel_of(config.manifest_url));
}

// Brings the pending offer and the main window in line with the latest check. The offer is stored
// before the event goes out, so a window that reacts by asking for the status finds it.
std::optional<UpdateInfo> apply_update(ShellHost& host, const std::optional<Update>& update,
                                       std::string_view current_version) {
  const auto state = host.state().get<UpdateState>();
  if (update) {
    UpdateInfo info = to_info(*update, current_version);
    if (state) {
      std::lock_guard lock(state->mutex);
      state->pending = info;
    }
    (void)host.emit_to(kMainWindow, "update-available", git_domain::json::write_text(info));
    return info;
  }
  std::optional<UpdateInfo> dropped;
  if (state) {
    std::lock_guard lock(state->mutex);
    // Reading and clearing happen under one lock, so the cleared event goes out only when an offer
    // was really withdrawn; repeated empty checks stay silent.
    dropped = std::exchange(state->pending, std::nullopt);
  }
  if (dropped) (void)host.emit_to(kMainWindow, "update-cleared", "null");
  return std::nullopt;
}

// A failed check returns before apply_update, so an offer found earlier stays pending.
std::expected<UpdateCheckResult, std::string> check(ShellHost& host, const UpdateConfig& config) {
  auto found = checked_update(config);
  if (!found) return std::unexpected(found.error());
  UpdateCheckResult result;
  result.current_version = config.current_version;
  result.update = apply_update(host, *found, config.current_version);
  result.update_available = result.update.has_value();
  return result;
}

// The result is the error text, so an empty optional means success; the checker thread relies on
// this to choose its delay.
std::optional<std::string> check_once(ShellHost& host, const UpdateConfig& config) {
  auto found = checked_update(config);
  if (!found) return found.error();
  (void)apply_update(host, *found, config.current_version);
  return std::nullopt;
}

// Polls ten times a second, so a bound of 30 seconds allows 300 tries before the script gives up
// without starting anything. Signal 0 only tests whether the process exists. The program and
// process id arrive as $1 and $2, so a path with spaces needs no escaping.
std::string relaunch_script(std::chrono::seconds bound) {
  const std::string tries = std::to_string(bound.count() * 10);
  return "i=0; while kill -0 \"$2\" 2>/dev/null; do i=$((i+1)); if [ \"$i\" -ge " + tries +
         " ]; then exit 1; fi; sleep 0.1; done; exec \"$1\"";
}

std::expected<void, std::string> relaunch(ShellHost& host, const std::filesystem::path& executable) {
  if (executable.empty() || !executable.is_absolute()) {
    return std::unexpected("could not locate the installed program to relaunch");
  }
  // A detached shell waits for this process to end, so that it has released
  // the single-instance name, then starts the installed program.
  const std::string script = relaunch_script(kRelaunchWait);
  const std::string pid = std::to_string(::getpid());
  // The "sh" after the script becomes $0, which makes the executable $1 and the process id $2. The
  // script and pid strings are named locals so that these pointers stay valid during the spawn.
  gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(script.c_str()),
                   const_cast<gchar*>("sh"), const_cast<gchar*>(executable.c_str()), const_cast<gchar*>(pid.c_str()),
                   nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected("failed to schedule relaunch: " + text);
  }
  // Exit is requested only once the shell has started; after a failed spawn the application keeps
  // running and the caller gets the error.
  host.exit(0);
  return {};
}

Answer install(ShellHost& host, const UpdateConfig& config, const Relauncher& relauncher) {
  auto found = checked_update(config);
  if (!found) return Answer::plain_failure(found.error());
  // The offer may have been withdrawn since the window showed it, so the stale one is cleared
  // before the failure is reported.
  if (!*found) {
    (void)apply_update(host, std::nullopt, config.current_version);
    return Answer::plain_failure("No update is available.");
  }
  (void)apply_update(host, *found, config.current_version);
  // Without a key nothing downloaded could be verified, and a copy outside
  // the install layout has nowhere to put a new version: refuse either
  // before fetching the package at all.
  if (config.public_key.empty()) {
    return Answer::plain_failure("no update public key is configured; the update cannot be verified");
  }
  if (auto layout = install_layout::of_program(config.executable); !layout) {
    return Answer::plain_failure(layout.error());
  }

  std::atomic<std::uint64_t> downloaded = 0;
  auto installed = facility::download_and_install(
      config, **found, [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        // fetch_add returns the total before this chunk, so the chunk is added again: 8192 bytes
        // so far and a chunk of 4096 report 12288.
        const std::uint64_t so_far = downloaded.fetch_add(chunk) + chunk;
        (void)host.emit_to(kMainWindow, "update-progress", git_domain::json::write_text(ProgressPayload{so_far, total}));
      });
  if (!installed) return Answer::plain_failure(installed.error());
  // The relauncher receives the path returned by the installation, and runs only after that has
  // succeeded.
  if (auto relaunched = relauncher(host, *installed); !relaunched) return Answer::plain_failure(relaunched.error());
  return Answer::none();
}

}  // namespace kovra_desktop_lib::updates

namespace kovra_desktop_lib {

// Each asynchronous command keeps its own copy of the configuration. The status command only reads
// the pending offer under the lock and starts no check.
void register_update_commands(CommandTable& table, UpdateConfig config) {
  table.add_sync("update_status", [](const CommandContext& ctx) {
    return frame::call_with<UpdateState>(ctx, [](UpdateState& state) {
      std::lock_guard lock(state.mutex);
      return frame::answer(state.pending);
    });
  });
  table.add_async("update_check", [config](const CommandContext& ctx) {
    return frame::answer(updates::check(ctx.host, config));
  });
  table.add_async("update_install", [config](const CommandContext& ctx) {
    return updates::install(ctx.host, config, [](ShellHost& host, const std::filesystem::path& program) {
      return updates::relaunch(host, program);
    });
  });
}

// The thread holds the host by reference, so the host must outlive it.
void spawn_update_checker(ShellHost& host, BackgroundThreads& threads, UpdateConfig config,
                          std::function<std::optional<bool>()> auto_check, std::chrono::milliseconds first_delay) {
  threads.spawn("", [&host, config = std::move(config), auto_check = std::move(auto_check),
                     first_delay](std::stop_token stop) mutable {
    // A check in flight when the process ends is abandoned, not waited for.
    config.cancelled = [stop] { return stop.stop_requested(); };
    constexpr auto kDay = std::chrono::seconds(86'400);
    constexpr auto kRetry = std::chrono::seconds(300);
    if (!sleep_unless_stopped(stop, first_delay)) return;
    for (;;) {
      std::chrono::milliseconds delay = kDay;
      // The setting is read again each round, and a missing function or value counts as off. While
      // it is off the thread still sleeps a whole day, so switching it on takes effect at the next
      // wake-up.
      const std::optional<bool> enabled = auto_check ? auto_check() : std::nullopt;
      if (enabled.value_or(false)) {
        if (updates::check_once(host, config)) delay = kRetry;
      }
      if (!sleep_unless_stopped(stop, delay)) return;
    }
  });
}

}  // namespace kovra_desktop_lib
