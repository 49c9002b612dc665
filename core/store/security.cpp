#include "core/store/security.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "core/store/layout.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/json_fields.hpp"
#include "core/base/text.hpp"

namespace zelk::security {

namespace {

using Days = SecurityEventGcConfig::Days;

// Recorders list at most this many paths; the count covers them all.
constexpr std::size_t kListedPaths = 10;

std::string first_paths(const std::vector<std::string>& files) {
  const auto end = files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), kListedPaths));
  return fmt::format("{}", fmt::join(files.begin(), end, ", "));
}

SecurityEvent make_event(Severity severity, std::string_view type, std::optional<std::string> agent_id,
                         std::string details) {
  return {Timestamp::now(), severity, std::string(type), std::move(agent_id), std::move(details)};
}

// Severity names in enum order: a value's number is the index of its name.
const std::initializer_list<std::string_view> kSeverityNames = {"info", "warning", "critical"};

std::chrono::seconds decode_days(const json::ObjectReader& r, std::string_view key) {
  const std::int64_t days = r.get<std::int64_t>(key);
  if (days > SecurityEventGcConfig::kMaxDays || days < -SecurityEventGcConfig::kMaxDays) {
    throw ZelkError::json(fmt::format("invalid value: {} days for `{}`, expected at most {} days either way", days,
                                      key, SecurityEventGcConfig::kMaxDays));
  }
  return Days(days);
}

// One non-blank line of the log with its parsed event.
struct LogLine {
  std::string_view text;
  SecurityEvent event;
};

// Splits the log into lines (a carriage return before a line feed is
// dropped), skips blank ones and an unterminated last one, and parses the
// rest; any other bad line fails the whole read so that no caller acts on a
// partial view.
std::vector<LogLine> parse_log(std::string_view content) {
  // A final line without its line feed is an append that a killed process
  // never finished: not an event, and possibly cut inside a character.
  content = fsutil::complete_lines(content);
  if (!text::is_valid_utf8(content)) throw ZelkError::from_errno(EILSEQ);
  std::vector<LogLine> lines;
  text::for_each_line(content, [&lines](std::string_view line, std::string_view) {
    if (!text::trim(line).empty()) lines.push_back({line, json::parse_record<SecurityEvent>(line)});
  });
  return lines;
}

// Seal failures are about one seal: their details start with this.
constexpr std::string_view kSealSubjectEnd = "': ";

SecurityEvent seal_failure_event(const SealFailure& failure) {
  const bool chain = failure.kind == SealFailure::Kind::ChainHash;
  return make_event(chain ? Severity::Warning : Severity::Critical,
                    chain ? "chain_hash_failure" : "authentication_failure", std::nullopt,
                    fmt::format("Seal '{}{}{}", failure.seal_id, kSealSubjectEnd, failure.reason));
}

// "Seal '<id>" of details about one seal; none for other details.
std::optional<std::string_view> seal_subject(std::string_view details) {
  if (!details.starts_with("Seal '")) return std::nullopt;
  const std::size_t end = details.find(kSealSubjectEnd);
  if (end == std::string_view::npos) return std::nullopt;
  return details.substr(0, end);
}

// The events of the log's lines that parse, in order; others are passed
// over, so that one damaged line cannot stop a record from being made.
std::vector<SecurityEvent> readable_events(std::string_view content) {
  std::vector<SecurityEvent> events;
  text::for_each_line(content, [&events](std::string_view line, std::string_view) {
    try {
      events.push_back(json::parse_record<SecurityEvent>(line));
    } catch (const ZelkError&) {
      // Blank, damaged or not UTF-8: no event to compare with.
    }
  });
  return events;
}

}  // namespace

std::string_view severity_name(Severity severity) {
  return kSeverityNames.begin()[static_cast<std::size_t>(severity)];
}

namespace {

const auto kEventFields = json::Fields(
    json::field("timestamp", &SecurityEvent::timestamp),
    json::word_field("severity", &SecurityEvent::severity, kSeverityNames),
    json::field("event_type", &SecurityEvent::event_type),
    json::field("agent_id", &SecurityEvent::agent_id, json::Stored::OmitWhenEmpty),
    json::field("details", &SecurityEvent::details));

}  // namespace

json::Value SecurityEvent::to_json() const { return kEventFields.write(*this); }

SecurityEvent SecurityEvent::from_json(const json::Value& value) {
  return kEventFields.read(value, json::UnknownKeys::Ignore);
}

std::chrono::seconds SecurityEventGcConfig::retention(Severity severity) const {
  switch (severity) {
    case Severity::Critical: return retention_critical;
    case Severity::Warning: return retention_warning;
    case Severity::Info: break;
  }
  return retention_info;
}

json::Value SecurityEventGcConfig::to_json() const {
  json::Value out = json::Value::object();
  out["retention_critical"] = std::chrono::duration_cast<Days>(retention_critical).count();
  out["retention_warning"] = std::chrono::duration_cast<Days>(retention_warning).count();
  out["retention_info"] = std::chrono::duration_cast<Days>(retention_info).count();
  return out;
}

SecurityEventGcConfig SecurityEventGcConfig::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  return {decode_days(r, "retention_critical"), decode_days(r, "retention_warning"),
          decode_days(r, "retention_info")};
}

SecurityEventLogger::SecurityEventLogger(const std::filesystem::path& zelk_dir)
    : zelk_dir_(zelk_dir), path_(zelk_dir / layout::kSecurityDir / layout::kSecurityEventsFile) {}

const std::filesystem::path& SecurityEventLogger::checked_path() const {
  layout::store_dir(zelk_dir_, layout::kSecurityDir);
  return path_;
}

void SecurityEventLogger::emit_event(const SecurityEvent& event) const {
  fsutil::append_locked(checked_path(), json::write_compact(event.to_json()) + "\n");
}

std::vector<SecurityEvent> SecurityEventLogger::read_events(std::optional<Severity> filter) const {
  const fsutil::UniqueFd fd = fsutil::open_locked(checked_path(), O_RDONLY, LOCK_SH);
  if (!fd) return {};
  std::vector<SecurityEvent> events;
  for (LogLine& line : parse_log(fsutil::read_all(fd.get(), path_.string()))) {
    if (!filter || line.event.severity == *filter) events.push_back(std::move(line.event));
  }
  return events;
}

// Age and retention compared in 128 bits: both may pass the 64-bit
// nanosecond range (a retention of millennia, a timestamp centuries back).
bool past_retention(const SecurityEvent& event, const SecurityEventGcConfig& config, Timestamp now) {
  __extension__ using Wide = __int128;
  const Wide age = Wide(now.unix_nanos()) - Wide(event.timestamp.unix_nanos());
  return age > Wide(config.retention(event.severity).count()) * Timestamp::kNanosPerSecond;
}

std::uint64_t SecurityEventLogger::clean_events(const SecurityEventGcConfig& config) const {
  return clean_events(config, Timestamp::now());
}

std::uint64_t SecurityEventLogger::clean_events(const SecurityEventGcConfig& config, Timestamp now) const {
  // The exclusive lock on the live file is held across the rename: appenders
  // waiting on it then find a new file at the path and append there.
  const fsutil::UniqueFd fd = fsutil::open_locked(checked_path(), O_RDONLY, LOCK_EX);
  if (!fd) return 0;
  const std::string content = fsutil::read_all(fd.get(), path_.string());
  std::string kept;
  std::uint64_t removed = 0;
  for (const LogLine& line : parse_log(content)) {
    if (line.event.severity == Severity::Critical || !past_retention(line.event, config, now)) {
      kept.append(line.text).push_back('\n');
    } else {
      ++removed;
    }
  }
  fsutil::atomic_write(checked_path(), kept);
  return removed;
}

void SecurityEventLogger::emit_scope_violation(std::string_view agent_id, std::string_view spec_id,
                                               const std::vector<std::string>& files) const {
  emit_event(make_event(Severity::Critical, "scope_violation", std::string(agent_id),
                        fmt::format("Agent '{}' sealed {} file(s) outside scope of spec '{}': {}", agent_id,
                                    files.size(), spec_id, first_paths(files))));
}

void SecurityEventLogger::emit_agent_scope_violation(std::string_view agent_id,
                                                     const std::vector<std::string>& files) const {
  emit_event(make_event(Severity::Critical, "agent_scope_violation", std::string(agent_id),
                        fmt::format("Agent '{}' sealed {} file(s) outside scope constraints: {}", agent_id,
                                    files.size(), first_paths(files))));
}

void SecurityEventLogger::emit_unrecognized_agent(std::string_view agent_id) const {
  emit_event(make_event(Severity::Warning, "unrecognized_agent", std::string(agent_id),
                        fmt::format("Agent '{}' is not registered in agent identity store", agent_id)));
}

void SecurityEventLogger::emit_chain_hash_failure(std::string_view seal_id, std::string_view reason) const {
  emit_event(seal_failure_event({SealFailure::Kind::ChainHash, std::string(seal_id), std::string(reason)}));
}

void SecurityEventLogger::emit_decompression_bomb(std::string_view object_id, std::uint64_t limit) const {
  emit_event(make_event(Severity::Critical, "decompression_bomb_detected", std::nullopt,
                        fmt::format("object {} exceeds {} byte decompression limit", object_id, limit)));
}

void SecurityEventLogger::emit_authentication_failure(std::string_view seal_id, std::string_view reason) const {
  emit_event(seal_failure_event({SealFailure::Kind::Authentication, std::string(seal_id), std::string(reason)}));
}

void SecurityEventLogger::emit_seal_failures_once(const std::vector<SealFailure>& failures) const {
  if (failures.empty()) return;
  fsutil::append_composed(checked_path(), [&](std::string_view content) {
    // The last (type, details) recorded about each seal, by the seal's
    // details prefix; appends made here count as recorded too.
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> last;
    for (SecurityEvent& event : readable_events(content)) {
      if (const auto subject = seal_subject(event.details)) {
        std::string seal(*subject);
        last[std::move(seal)] = {std::move(event.event_type), std::move(event.details)};
      }
    }
    std::string lines;
    for (const SealFailure& failure : failures) {
      SecurityEvent event = seal_failure_event(failure);
      auto& recorded = last[std::string(*seal_subject(event.details))];
      if (recorded.first == event.event_type && recorded.second == event.details) continue;
      recorded = {event.event_type, event.details};
      lines += json::write_compact(event.to_json()) + "\n";
    }
    return lines;
  });
}

void SecurityEventLogger::emit_remote_content_refused(std::string_view remote, std::string_view reason) const {
  emit_event(make_event(Severity::Critical, "remote_content_refused", std::nullopt,
                        fmt::format("Remote '{}': {}", remote, reason)));
}

void SecurityEventLogger::emit_convergence_event_with_agent(std::string_view event_type, Severity severity,
                                                            std::string_view details,
                                                            std::optional<std::string> agent_id) const {
  emit_event(make_event(severity, event_type, std::move(agent_id), std::string(details)));
}

void record_quietly(const std::function<void()>& append) {
  try {
    append();
  } catch (const ZelkError&) {
    // The log did not take it: its callers bear the loss (see the header).
  }
}

void record_convergence_event(const std::filesystem::path& zelk_dir, std::string_view event_type, Severity severity,
                              std::string_view details, std::optional<std::string> agent_id) {
  record_quietly([&] {
    SecurityEventLogger(zelk_dir).emit_convergence_event_with_agent(event_type, severity, details,
                                                                    std::move(agent_id));
  });
}

}  // namespace zelk::security
