/*
 * Exercises the security event log. A SecurityEventLogger rooted at a directory appends one
 * compact JSON line per event to security/events.jsonl. It reads those lines back, optionally
 * filtered by severity, and prunes expired events by rewriting the file under retention limits set
 * per severity. The tests pin down the line format, the recorders that build event details, and
 * how blank, torn and damaged lines are handled. They also cover seal failures recorded only once,
 * quiet recording, the range of the retention config, and appends racing prunes across processes.
 * Each test uses its own ScratchDir, so no log is shared between tests.
 */
#include "core/store/security.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::security {
namespace {

using zelk::testing::ScratchDir;
using Days = SecurityEventGcConfig::Days;

// Seconds per day. days_before multiplies it by nanoseconds per second, so a negative day count
// moves a timestamp into the future.
constexpr std::int64_t kDay = 86400;
// 2024-01-02T03:04:05.123Z
const Timestamp kNow = Timestamp().plus_nanos(1'704'164'645'123'000'000);

// For example, days_before(t, 30) subtracts 30 × 86400 × 10^9 = 2,592,000,000,000,000 ns from t.
Timestamp days_before(Timestamp t, std::int64_t days) {
  return t.plus_nanos(-days * kDay * Timestamp::kNanosPerSecond);
}

// Every event built here has the event type "test_event", so the tests tell events apart only by
// details, time and severity.
SecurityEvent event(Timestamp at, Severity severity, std::string details,
                    std::optional<std::string> agent = std::nullopt) {
  return {at, severity, "test_event", std::move(agent), std::move(details)};
}

// Returns the kind of the ZelkError the call throws, or nullopt if it returns normally. Any other
// exception passes through to the test.
std::optional<ErrorKind> error_of(const auto& call) {
  try {
    call();
  } catch (const ZelkError& e) {
    return e.kind();
  }
  return std::nullopt;
}

// Path relative to the logger's root directory.
const char* const kLog = "security/events.jsonl";

// A fresh logger reads nothing, prunes nothing and creates no security directory; the file appears
// only on the first append. Fractional seconds are written only when they are present. An absent
// agent key is left out, and quotes and the newline in details are escaped, so each event stays on
// one line.
TEST(SecurityLog, LinesAreCompactJsonInFieldOrderWithoutAnAbsentAgent) {
  ScratchDir dir;
  const SecurityEventLogger logger(dir.path());
  EXPECT_TRUE(logger.read_events().empty());
  EXPECT_EQ(logger.clean_events({}), 0u);
  EXPECT_FALSE(dir.exists("security"));

  const SecurityEvent with_agent = event(kNow, Severity::Critical, "a \"quoted\"\nline", "agent-1");
  const SecurityEvent without_agent = event(Timestamp::from_unix_seconds(1'704'164'645), Severity::Warning, "d");
  logger.emit_event(with_agent);
  logger.emit_event(without_agent);
  EXPECT_EQ(dir.read(kLog),
            "{\"timestamp\":\"2024-01-02T03:04:05.123Z\",\"severity\":\"critical\",\"event_type\":\"test_event\","
            "\"agent_id\":\"agent-1\",\"details\":\"a \\\"quoted\\\"\\nline\"}\n"
            "{\"timestamp\":\"2024-01-02T03:04:05Z\",\"severity\":\"warning\",\"event_type\":\"test_event\","
            "\"details\":\"d\"}\n");
  // Both events come back equal to what was written, including millisecond precision.
  EXPECT_EQ(logger.read_events(), (std::vector<SecurityEvent>{with_agent, without_agent}));
}

// The filter matches the severity exactly rather than acting as a threshold: the Critical event at
// index 3 is not returned with the warnings.
TEST(SecurityLog, ReadingFiltersBySeverityInFileOrder) {
  ScratchDir dir;
  const SecurityEventLogger logger(dir.path());
  const Severity order[] = {Severity::Warning, Severity::Info, Severity::Warning, Severity::Critical};
  for (std::size_t i = 0; i < std::size(order); ++i) logger.emit_event(event(kNow, order[i], std::to_string(i)));

  std::vector<std::string> warnings;
  for (const auto& e : logger.read_events(Severity::Warning)) warnings.push_back(e.details);
  EXPECT_EQ(warnings, (std::vector<std::string>{"0", "2"}));
  EXPECT_EQ(logger.read_events().size(), 4u);
}

// 05:04:05.123 at +02:00 is the same instant as kNow in UTC. An explicit null agent reads as
// nullopt, and the unknown "extra" key is ignored.
TEST(SecurityLog, ReadingAcceptsNullAgentOffsetsAndUnknownKeys) {
  ScratchDir dir;
  dir.write(kLog,
            "{\"timestamp\":\"2024-01-02T05:04:05.123+02:00\",\"severity\":\"info\",\"event_type\":\"t\","
            "\"agent_id\":null,\"details\":\"d\",\"extra\":[1]}\n");
  const auto events = SecurityEventLogger(dir.path()).read_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].timestamp, kNow);
  EXPECT_EQ(events[0].agent_id, std::nullopt);
}

// Every recorder gets twelve file names. The details give the full count of 12 but list only the
// first ten, joined with ", ".
TEST(SecurityLog, RecordersBuildTheirEvents) {
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("f" + std::to_string(i));
  const std::string ten = "f1, f2, f3, f4, f5, f6, f7, f8, f9, f10";
  const struct {
    void (*record)(const SecurityEventLogger&, const std::vector<std::string>&);
    SecurityEvent expected;  // timestamp ignored
  } cases[] = {
      {[](const auto& l, const auto& files) { l.emit_scope_violation("bob", "spec-1", files); },
       {{}, Severity::Critical, "scope_violation", "bob",
        "Agent 'bob' sealed 12 file(s) outside scope of spec 'spec-1': " + ten}},
      {[](const auto& l, const auto& files) { l.emit_agent_scope_violation("bob", files); },
       {{}, Severity::Critical, "agent_scope_violation", "bob",
        "Agent 'bob' sealed 12 file(s) outside scope constraints: " + ten}},
      {[](const auto& l, const auto&) { l.emit_unrecognized_agent("eve"); },
       {{}, Severity::Warning, "unrecognized_agent", "eve", "Agent 'eve' is not registered in agent identity store"}},
      {[](const auto& l, const auto&) { l.emit_chain_hash_failure("abc", "chain hash mismatch"); },
       {{}, Severity::Warning, "chain_hash_failure", std::nullopt, "Seal 'abc': chain hash mismatch"}},
      {[](const auto& l, const auto&) { l.emit_authentication_failure("abc", "bad signature"); },
       {{}, Severity::Critical, "authentication_failure", std::nullopt, "Seal 'abc': bad signature"}},
      {[](const auto& l, const auto&) {
         l.emit_convergence_event_with_agent("convergence_started", Severity::Info, "two specs", "carol");
       },
       {{}, Severity::Info, "convergence_started", "carol", "two specs"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const SecurityEventLogger logger(dir.path());
    // The time is taken before recording, so the stored stamp must be no earlier. The stamp is
    // then cleared so that the rest of the event can be compared to the expected value, whose
    // timestamp is default.
    const Timestamp before = Timestamp::now();
    c.record(logger, twelve);
    const auto events = logger.read_events();
    ASSERT_EQ(events.size(), 1u) << c.expected.event_type;
    SecurityEvent got = events[0];
    EXPECT_GE(got.timestamp, before) << c.expected.event_type;
    got.timestamp = {};
    EXPECT_EQ(got, c.expected) << c.expected.event_type;
  }
}

// Pruned at kNow with the default config. An event exactly 30 days old at Info is kept and one a
// nanosecond older is removed, so the limit is inclusive. An event stamped in the future is kept,
// and an age that overflows 64-bit nanoseconds counts as expired.
TEST(SecurityLog, PruningDropsExpiredEventsBySeverityAndKeepsLinesVerbatim) {
  ScratchDir dir;
  const SecurityEventLogger logger(dir.path());
  const struct {
    Timestamp at;
    Severity severity;
    bool kept;
  } cases[] = {
      {days_before(kNow, 31), Severity::Info, false},
      {days_before(kNow, 31), Severity::Warning, true},
      {days_before(kNow, 30), Severity::Info, true},  // exactly at the retention age
      {days_before(kNow, 30).plus_nanos(-1), Severity::Info, false},
      {days_before(kNow, 181), Severity::Warning, false},
      {days_before(kNow, 729), Severity::Critical, true},
      // Critical events are kept however old.
      {days_before(kNow, 731), Severity::Critical, true},
      {days_before(kNow, -5), Severity::Info, true},  // stamped in the future
      // So far back that its age passes the 64-bit nanosecond range.
      {Timestamp().plus_nanos(std::numeric_limits<std::int64_t>::min()), Severity::Warning, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    logger.emit_event(event(cases[i].at, cases[i].severity, std::to_string(i)));
  }
  // The kept lines, cut from the file as written.
  const std::string written = dir.read(kLog);
  // The expected file is cut line by line from the bytes actually written, so pruning must copy
  // each kept line as it stands rather than write the event out again.
  std::string expected;
  std::uint64_t expected_removed = 0;
  std::size_t start = 0;
  for (const auto& c : cases) {
    const std::size_t end = written.find('\n', start) + 1;
    if (c.kept) expected += written.substr(start, end - start);
    expected_removed += c.kept ? 0 : 1;
    start = end;
  }
  const std::filesystem::path log = dir.path() / kLog;
  // A non-default mode lets the check after pruning tell whether the rewrite carried it over.
  ASSERT_EQ(::chmod(log.c_str(), 0600), 0);

  EXPECT_EQ(logger.clean_events({}, kNow), expected_removed);
  EXPECT_EQ(dir.read(kLog), expected);
  // The rewrite keeps the log's mode and leaves nothing beside it.
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only events.jsonl may remain in the directory: no temporary file from the rewrite is left
  // behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "security")) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"events.jsonl"});
}

// The CRLF line and the two whitespace-only lines between the records are skipped on reading.
// Pruning removes no event, yet the rewrite drops the blank lines and ends the first record with a
// plain line feed.
TEST(SecurityLog, BlankLinesAreSkippedAndDroppedByPruning) {
  ScratchDir dir;
  const SecurityEventLogger logger(dir.path());
  const std::string first = "{\"timestamp\":\"2024-01-02T03:04:05Z\",\"severity\":\"info\",\"event_type\":\"a\",\"details\":\"1\"}";
  const std::string second = "{\"timestamp\":\"2024-01-02T03:04:05Z\",\"severity\":\"info\",\"event_type\":\"b\",\"details\":\"2\"}";
  dir.write(kLog, first + "\r\n\n  \t \n" + second + "\n");
  EXPECT_EQ(logger.read_events().size(), 2u);
  EXPECT_EQ(logger.clean_events({}, kNow), 0u);
  EXPECT_EQ(dir.read(kLog), first + "\n" + second + "\n");
}

// A last line without its line feed is an append that a killed process
// never finished, however much of it was written (even all of the JSON, or
// half of a character): reading skips it, pruning drops it, and the next
// append cuts it off so that it never joins the new record.
TEST(SecurityLog, UnterminatedLastLineIsNeitherReadNorKept) {
  // The é takes two bytes in UTF-8, so a cut one byte past its start splits the character.
  const std::string whole = "{\"timestamp\":\"2024-01-02T03:04:05Z\",\"severity\":\"info\",\"event_type\":\"a\",\"details\":\"\u00e9\"}";
  const std::string torn_tails[] = {
      whole.substr(0, 20),
      whole.substr(0, whole.find("\u00e9") + 1),  // inside the two bytes of one character
      whole,
  };
  // For each torn tail, one event is read. After an append, the new record reads as the second
  // event. A prune then counts nothing as removed and leaves only the complete line.
  for (const std::string& tail : torn_tails) {
    ScratchDir dir;
    const SecurityEventLogger logger(dir.path());
    dir.write(kLog, whole + "\n" + tail);
    EXPECT_EQ(logger.read_events().size(), 1u) << tail;

    logger.emit_event(event(kNow, Severity::Warning, "after"));
    const std::vector<SecurityEvent> events = logger.read_events();
    ASSERT_EQ(events.size(), 2u) << tail;
    EXPECT_EQ(events[1].details, "after");

    dir.write(kLog, whole + "\n" + tail);
    EXPECT_EQ(logger.clean_events({}, kNow), 0u) << tail;
    EXPECT_EQ(dir.read(kLog), whole + "\n") << tail;
  }
}

// One bad line sits between two valid ones. A wrong-case severity, a missing event_type, an
// unparsable timestamp or text that is not JSON gives a Json error, and an invalid UTF-8 byte
// gives an Io error. The prune runs 1000 days after kNow, when both valid Info lines would be
// expired, so an unchanged file shows that it failed before rewriting anything.
TEST(SecurityLog, DamagedLogFailsReadAndPruneAndStaysUntouched) {
  const std::string valid = "{\"timestamp\":\"2024-01-02T03:04:05Z\",\"severity\":\"info\",\"event_type\":\"a\",\"details\":\"1\"}\n";
  const struct {
    std::string line;
    ErrorKind kind;
  } cases[] = {
      {"{\"timestamp\":\"2024-01-02T03:04:05Z\",\"severity\":\"Info\",\"event_type\":\"a\",\"details\":\"\"}", ErrorKind::Json},
      {"{\"timestamp\":\"2024-01-02T03:04:05Z\",\"severity\":\"info\",\"details\":\"\"}", ErrorKind::Json},
      {"{\"timestamp\":\"yesterday\",\"severity\":\"info\",\"event_type\":\"a\",\"details\":\"\"}", ErrorKind::Json},
      {"not json", ErrorKind::Json},
      {"{\"timestamp\":\"2024-01-02T03:04:05Z\",\"severity\":\"info\",\"event_type\":\"\xff\",\"details\":\"\"}", ErrorKind::Io},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const SecurityEventLogger logger(dir.path());
    const std::string content = valid + c.line + "\n" + valid;
    dir.write(kLog, content);
    EXPECT_EQ(error_of([&] { logger.read_events(); }), c.kind) << c.line;
    EXPECT_EQ(error_of([&] { logger.clean_events({}, days_before(kNow, -1000)); }), c.kind) << c.line;
    EXPECT_EQ(dir.read(kLog), content);
    // Appending does not read the log and goes on working.
    logger.emit_event(event(kNow, Severity::Info, "after"));
  }
}

// A failure is recorded unless the latest event already on the log for the same seal has the same
// type and details. Events for other seals do not count, and a repeat within one call is recorded
// once.
TEST(SecurityLog, SealFailuresOnceSkipWhatIsAlreadyTheLastWordOnTheirSeal) {
  using Kind = SealFailure::Kind;
  const SealFailure x_hash{Kind::ChainHash, "x", "content hash mismatch"};
  const SealFailure x_link{Kind::ChainHash, "x", "link broken"};
  // Same seal and details as x_hash but a different kind, so only the event type separates the
  // two.
  const SealFailure x_signature{Kind::Authentication, "x", "content hash mismatch"};
  const SealFailure y_hash{Kind::ChainHash, "y", "content hash mismatch"};
  const struct {
    const char* name;
    std::vector<std::vector<SealFailure>> rounds;  // one call each
    std::vector<std::string> recorded;             // "<type> <details>", in log order
  } cases[] = {
      {"a repeated finding is recorded once", {{x_hash, y_hash}, {x_hash, y_hash}, {y_hash}},
       {"chain_hash_failure Seal 'x': content hash mismatch", "chain_hash_failure Seal 'y': content hash mismatch"}},
      {"another seal's events do not hide a repeat", {{x_hash}, {y_hash}, {x_hash}},
       {"chain_hash_failure Seal 'x': content hash mismatch", "chain_hash_failure Seal 'y': content hash mismatch"}},
      {"a finding that comes back after another is recorded again", {{x_hash}, {x_link}, {x_hash}},
       {"chain_hash_failure Seal 'x': content hash mismatch", "chain_hash_failure Seal 'x': link broken",
        "chain_hash_failure Seal 'x': content hash mismatch"}},
      {"the type counts", {{x_hash}, {x_signature}},
       {"chain_hash_failure Seal 'x': content hash mismatch",
        "authentication_failure Seal 'x': content hash mismatch"}},
      {"one call repeating itself", {{x_hash, x_hash}}, {"chain_hash_failure Seal 'x': content hash mismatch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const SecurityEventLogger logger(dir.path());
    for (const auto& round : c.rounds) logger.emit_seal_failures_once(round);
    std::vector<std::string> recorded;
    for (const SecurityEvent& e : logger.read_events()) recorded.push_back(e.event_type + " " + e.details);
    EXPECT_EQ(recorded, c.recorded);
  }
}

// Lines that cannot be read are passed over when finding a seal's latest event. The repeated "bad"
// adds nothing after the damaged line, while the new "worse" is appended.
TEST(SecurityLog, SealFailuresOnceLookPastDamagedLines) {
  ScratchDir dir;
  const SecurityEventLogger logger(dir.path());
  logger.emit_seal_failures_once({{SealFailure::Kind::ChainHash, "x", "bad"}});
  dir.write(kLog, dir.read(kLog) + "not json\n");
  logger.emit_seal_failures_once({{SealFailure::Kind::ChainHash, "x", "bad"}});
  // The search starts after "not json", so only lines appended after the damage count.
  EXPECT_EQ(dir.read(kLog).find("Seal 'x'", dir.read(kLog).find("not json")), std::string::npos);
  logger.emit_seal_failures_once({{SealFailure::Kind::ChainHash, "x", "worse"}});
  EXPECT_NE(dir.read(kLog).find("Seal 'x': worse", dir.read(kLog).find("not json")), std::string::npos);
}

// What the log does not take is dropped, and only that: a recording that
// fails for another reason (memory, a fault of the caller) is not hidden.
TEST(SecurityLog, RecordingQuietlyDropsOnlyWhatTheLogRefuses) {
  ScratchDir dir;
  // A file inside events.jsonl makes it a directory, so every append to the log fails.
  dir.write("security/events.jsonl/in-the-way", "");  // the log is a directory
  const SecurityEventLogger logger(dir.path());
  // Recording directly throws, while record_quietly and record_convergence_event swallow that log
  // failure. bad_alloc and logic_error are rethrown.
  EXPECT_THROW(logger.emit_unrecognized_agent("a"), ZelkError);
  EXPECT_NO_THROW(record_quietly([&] { logger.emit_unrecognized_agent("a"); }));
  EXPECT_NO_THROW(record_convergence_event(dir.path(), "convergence_started", Severity::Info, "details"));
  EXPECT_THROW(record_quietly([] { throw std::bad_alloc(); }), std::bad_alloc);
  EXPECT_THROW(record_quietly([] { throw std::logic_error("fault"); }), std::logic_error);
}

// Keys may come in any order, and unknown keys are ignored. Days from -kMaxDays to kMaxDays are
// accepted, and one beyond either end is refused, as are a missing field or a fractional value.
// The first case shows that a default config is 730/180/30, and the Days arguments run critical,
// warning, info. Every accepted config round-trips.
TEST(SecurityLog, RetentionConfigReadsDaysWithinTheDurationRange) {
  const std::int64_t max = SecurityEventGcConfig::kMaxDays;
  const struct {
    std::string text;
    std::optional<SecurityEventGcConfig> expected;
  } cases[] = {
      {R"({"retention_critical":730,"retention_warning":180,"retention_info":30})", SecurityEventGcConfig{}},
      {R"({"retention_info":1,"retention_warning":2,"retention_critical":3,"other":true})",
       SecurityEventGcConfig{Days(3), Days(2), Days(1)}},
      {R"({"retention_critical":106751991167,"retention_warning":-106751991167,"retention_info":0})",
       SecurityEventGcConfig{Days(max), Days(-max), Days(0)}},
      {R"({"retention_critical":106751991168,"retention_warning":1,"retention_info":1})", std::nullopt},
      {R"({"retention_critical":1,"retention_warning":-106751991168,"retention_info":1})", std::nullopt},
      {R"({"retention_critical":1,"retention_warning":1})", std::nullopt},
      {R"({"retention_critical":1.5,"retention_warning":1,"retention_info":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.expected) {
      const auto config = json::parse_record<SecurityEventGcConfig>(c.text);
      EXPECT_EQ(config, *c.expected) << c.text;
      EXPECT_EQ(SecurityEventGcConfig::from_json(config.to_json()), config) << c.text;
    } else {
      EXPECT_EQ(error_of([&] { json::parse_record<SecurityEventGcConfig>(c.text); }), ErrorKind::Json) << c.text;
    }
  }
}

// Appenders in other processes race a pruner that rewrites the log again
// and again: every appended event must survive, every expired one must go.
TEST(SecurityLog, AppendsRacingPrunesInOtherProcessesAreNeverLost) {
  ScratchDir dir;
  const SecurityEventLogger logger(dir.path());
  // Fifty Info events 400 days old, past the 30-day Info retention, are the only events any prune
  // may remove.
  for (int i = 0; i < 50; ++i) logger.emit_event(event(days_before(Timestamp::now(), 400), Severity::Info, "old"));

  constexpr int kWriters = 4;
  constexpr int kEventsEach = 300;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Each child inherits the logger and appends 300 events with unique details. It leaves through
    // _exit with status 1 if any append threw, which skips the parent's test teardown.
    if (pid == 0) {
      int status = 0;
      try {
        for (int i = 0; i < kEventsEach; ++i) {
          logger.emit_event(event(Timestamp::now(), Severity::Info, std::to_string(w) + ":" + std::to_string(i)));
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    writers.push_back(pid);
  }

  std::uint64_t removed = 0;
  std::size_t running = writers.size();
  // The parent keeps pruning until every child is reaped. WNOHANG lets pruning go on while
  // children run, and a reaped pid is set to 0 so that it is never waited on twice.
  while (running > 0) {
    removed += logger.clean_events({});
    // flock is not fair: without a pause the pruner takes the lock back at
    // once and the appenders barely progress on a slow (sanitizer) build.
    ::usleep(2000);
    for (pid_t& pid : writers) {
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid = 0;
        --running;
      }
    }
  }
  // A final prune after all writers are done removes any expired events still left.
  removed += logger.clean_events({});

  // Exactly 50 removed means that no fresh event was ever pruned. All 1200 distinct details must
  // survive, and the equal line count rules out duplicated appends.
  EXPECT_EQ(removed, 50u);
  std::set<std::string> seen;
  for (const auto& e : logger.read_events()) seen.insert(e.details);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kEventsEach));
  EXPECT_EQ(seen.count("old"), 0u);
  EXPECT_EQ(logger.read_events().size(), seen.size());
}

}  // namespace
}  // namespace zelk::security
