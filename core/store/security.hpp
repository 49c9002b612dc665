// The security event log: `.zelk/security/events.jsonl`, one compact JSON
// event per line in append order. Appends hold an exclusive flock, reads a
// shared one; pruning rewrites the log to a fresh file renamed over it while
// holding the lock, and every caller re-opens the log when it was replaced
// while waiting, so no kept or concurrently appended event is ever lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"

namespace zelk::security {

enum class Severity : std::uint8_t { Info, Warning, Critical };

// "info", "warning", "critical".
std::string_view severity_name(Severity severity);

struct SecurityEvent {
  Timestamp timestamp;
  Severity severity = Severity::Info;
  std::string event_type;
  std::optional<std::string> agent_id;  // left out of the JSON when absent
  std::string details;

  bool operator==(const SecurityEvent&) const = default;
  json::Value to_json() const;
  // Unknown keys are ignored; a null agent_id reads as absent.
  static SecurityEvent from_json(const json::Value& value);
};

// How long events of each severity are kept; written as whole days.
struct SecurityEventGcConfig {
  using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;
  // A day count whose seconds would not fit the duration range is refused
  // on reading.
  static constexpr std::int64_t kMaxDays = 106'751'991'167;

  std::chrono::seconds retention_critical = Days(730);
  std::chrono::seconds retention_warning = Days(180);
  std::chrono::seconds retention_info = Days(30);

  bool operator==(const SecurityEventGcConfig&) const = default;
  // The retention of events of `severity`.
  std::chrono::seconds retention(Severity severity) const;
  json::Value to_json() const;
  // All three keys are required; other keys are ignored.
  static SecurityEventGcConfig from_json(const json::Value& value);
};

// A failed check of one seal, as verification records it.
struct SealFailure {
  enum class Kind : std::uint8_t { ChainHash, Authentication };
  Kind kind = Kind::ChainHash;
  std::string seal_id;
  std::string reason;
};

// Whether `event` is older than its severity's retention as of `now`: an
// event exactly at the retention age is not, nor is one stamped later than
// `now`.
bool past_retention(const SecurityEvent& event, const SecurityEventGcConfig& config, Timestamp now);

class SecurityEventLogger {
 public:
  // The logger of `<zelk_dir>/security/events.jsonl`; touches no file.
  explicit SecurityEventLogger(const std::filesystem::path& zelk_dir);

  const std::filesystem::path& path() const { return path_; }

  // Appends one line, creating the directory and the file as needed.
  void emit_event(const SecurityEvent& event) const;
  // The events in file order, all or those of one severity; no file gives
  // none. Blank lines are skipped, and so is a last line without its line
  // feed (an append a killed writer never finished); any other line that
  // does not parse fails the call (Json), a line that is not UTF-8 too (Io).
  std::vector<SecurityEvent> read_events(std::optional<Severity> filter = std::nullopt) const;
  // Drops the info and warning events past_retention as of `now` and
  // returns how many were dropped. Critical events are never dropped, however
  // old: they are the record of attacks and breaches, kept for as long as
  // the log exists. Blank lines and an unterminated last line go, carriage
  // returns before line feeds go, kept lines stay byte for byte. A line that
  // does not parse fails the call and leaves the log untouched.
  std::uint64_t clean_events(const SecurityEventGcConfig& config) const;
  std::uint64_t clean_events(const SecurityEventGcConfig& config, Timestamp now) const;

  // Recorders: each stamps an event with the current time and appends it.
  void emit_scope_violation(std::string_view agent_id, std::string_view spec_id,
                            const std::vector<std::string>& files) const;
  void emit_agent_scope_violation(std::string_view agent_id, const std::vector<std::string>& files) const;
  void emit_unrecognized_agent(std::string_view agent_id) const;
  void emit_chain_hash_failure(std::string_view seal_id, std::string_view reason) const;
  void emit_authentication_failure(std::string_view seal_id, std::string_view reason) const;
  // Records each failure as the two recorders above do, except one whose
  // event is already the last event the log holds about that seal: a report
  // that verifies the same damaged chain on every call records it once, not
  // once a call. Reading and appending hold one exclusive lock; a log line
  // that does not parse is passed over.
  void emit_seal_failures_once(const std::vector<SealFailure>& failures) const;
  void emit_decompression_bomb(std::string_view object_id, std::uint64_t limit) const;
  // Content of the directory remote at `remote` that a push, pull or status
  // refused (critical: a remote is shared, and what it serves may be forged).
  void emit_remote_content_refused(std::string_view remote, std::string_view reason) const;
  void emit_convergence_event_with_agent(std::string_view event_type, Severity severity, std::string_view details,
                                         std::optional<std::string> agent_id) const;

 private:
  // The log's path once `security/` is checked to be no link
  // (layout::store_dir): Io naming it otherwise, before the log is touched.
  const std::filesystem::path& checked_path() const;

  std::filesystem::path zelk_dir_;
  std::filesystem::path path_;
};

// Runs `append`, a recording of events whose loss its caller can bear: what
// they record stands, or is reported to the caller, without them. An append
// the log does not take (a full disk, a log that is no regular file: a
// ZelkError) is dropped here, the one place where such a failure is
// ignored; anything else (memory) passes on.
void record_quietly(const std::function<void()>& append);

// Appends a convergence event to the log of `zelk_dir` through
// record_quietly: convergence goes on whether or not the log takes it.
void record_convergence_event(const std::filesystem::path& zelk_dir, std::string_view event_type, Severity severity,
                              std::string_view details, std::optional<std::string> agent_id = std::nullopt);

}  // namespace zelk::security
