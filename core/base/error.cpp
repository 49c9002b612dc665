/*
 * Builds each error's display text once, when the error is made. Every public constructor and
 * factory passes through the private six-argument constructor, which stores the payload and then
 * calls render into display_. what() hands back that stored text and formats nothing. with_hint
 * appends to display_ alone, leaving kind and payload as they were.
 */
#include "core/base/error.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/base/ids.hpp"

namespace zelk {

// A one-text variant carries no second text, no number, an empty error code and no matches.
ZelkError::ZelkError(ErrorKind kind, std::string text)
    : ZelkError(kind, std::move(text), {}, 0, {}, {}) {}

// display_ is declared last, so render, run in its initializer, reads members already set; moving
// its declaration up would make render read unset members.
ZelkError::ZelkError(ErrorKind kind, std::string text, std::string second, std::uint64_t number,
                     std::error_code code, std::vector<SpecMatch> matches)
    : kind_(kind),
      text_(std::move(text)),
      second_text_(std::move(second)),
      number_(number),
      io_code_(code),
      matches_(std::move(matches)),
      display_(render()) {}

// The text stays empty, so render shows the code's own message.
ZelkError ZelkError::io(std::error_code code) {
  return ZelkError(ErrorKind::Io, {}, {}, 0, code, {});
}

ZelkError ZelkError::from_errno(int errno_value) {
  return io(std::error_code(errno_value, std::generic_category()));
}

// Example: io_at("a.json", code, "not a regular file") displays "I/O error: a.json: not a regular
// file"; with no reason, the code's message takes its place, and the code is kept for io_code()
// either way.
ZelkError ZelkError::io_at(std::string_view file, std::error_code code, std::string_view reason) {
  std::string text = fmt::format("{}: {}", file, reason.empty() ? code.message() : std::string(reason));
  return ZelkError(ErrorKind::Io, std::move(text), {}, 0, code, {});
}

ZelkError ZelkError::json(std::string message) {
  return ZelkError(ErrorKind::Json, std::move(message));
}

ZelkError ZelkError::ambiguous_spec(std::string query, std::vector<SpecMatch> matches) {
  return ZelkError(ErrorKind::AmbiguousSpec, std::move(query), {}, 0, {}, std::move(matches));
}

// The agent id goes in second_text_, which only SpecClaimed's display reads.
ZelkError ZelkError::spec_claimed(std::string spec_id, std::string agent_id) {
  return ZelkError(ErrorKind::SpecClaimed, std::move(spec_id), std::move(agent_id), 0, {}, {});
}

// Callable only on an rvalue, as in throw ZelkError(...).with_hint(...); the hint is appended as
// given, so it carries its own separator, and render is not run again.
ZelkError ZelkError::with_hint(std::string_view hint) && {
  display_ += hint;
  return std::move(*this);
}

ZelkError ZelkError::unresolved_conflicts(std::size_t count) {
  return ZelkError(ErrorKind::UnresolvedConflicts, {}, {}, count, {}, {});
}

// The limit rides in number_ and is shown after the shortened id.
ZelkError ZelkError::decompression_bomb(std::string object_id, std::uint64_t limit) {
  return ZelkError(ErrorKind::DecompressionBomb, std::move(object_id), {}, limit, {}, {});
}

std::string ZelkError::render() const {
  const std::string& t = text_;
  // Kinds such as NotARepository ignore the payload: text given to them stays in text() but not in
  // the display.
  switch (kind_) {
    case ErrorKind::NotARepository: return "not a zelk repository (missing .zelk/)";
    case ErrorKind::AlreadyInitialized: return ".zelk/ already exists";
    case ErrorKind::Io: return "I/O error: " + (t.empty() ? io_code_.message() : t);
    case ErrorKind::Json: return "JSON error: " + t;
    case ErrorKind::ObjectNotFound: return "object not found: " + t;
    case ErrorKind::NothingToSeal:
      return "no changes to seal \u2014 working directory matches last seal";
    case ErrorKind::SealNotFound: return fmt::format("seal not found: '{}'", t);
    case ErrorKind::SpecNotFound: return fmt::format("spec not found: '{}'", t);
    case ErrorKind::SpecExists: return fmt::format("spec '{}' already exists", t);
    // Example: the query "auth" with two matches gives the header, two indented lines of id, slug
    // and quoted title, then the hint line; with no matches, only header and hint.
    case ErrorKind::AmbiguousSpec: {
      std::string out = fmt::format("multiple specs match '{}':", t);
      for (const auto& m : matches_) out += fmt::format("\n  {}  {}  \"{}\"", m.id, m.slug, m.title);
      return out + "\nhint: use the full spec ID to disambiguate";
    }
    case ErrorKind::SpecClaimed: return fmt::format("spec '{}' is already claimed by agent '{}'.", t, second_text_);
    case ErrorKind::SealExists: return fmt::format("seal '{}' already exists (immutable)", t);
    case ErrorKind::SpecHasNoSeals: return fmt::format("spec '{}' has no seals", t);
    case ErrorKind::UnresolvedConflicts:
      return fmt::format("{} unresolved conflict(s) \u2014 provide resolutions before applying", number_);
    case ErrorKind::LockTimeout: return "could not acquire repository lock within timeout";
    case ErrorKind::NoGitRepository: return "no git repository found";
    case ErrorKind::Git: return "git error: " + t;
    case ErrorKind::Bridge: return "bridge error: " + t;
    case ErrorKind::AgentNotFound: return "agent not found: " + t;
    case ErrorKind::AgentExists: return fmt::format("agent '{}' already exists", t);
    case ErrorKind::AgentRevoked: return fmt::format("agent '{}' is revoked or suspended", t);
    case ErrorKind::ScopeViolation: return "scope violation: " + t;
    case ErrorKind::PathTraversal: return "path rejected (traversal): " + t;
    case ErrorKind::InvalidObjectHash: return "invalid object hash: " + t;
    case ErrorKind::InvalidInput: return "invalid input: " + t;
    case ErrorKind::InvalidLifecycleTransition: return "invalid lifecycle transition: " + t;
    case ErrorKind::RemoteNotFound: return fmt::format("remote not found: '{}'", t);
    case ErrorKind::InvalidRemote: return "not a valid zelk remote: " + t;
    case ErrorKind::RemoteExists: return fmt::format("remote '{}' already exists", t);
    case ErrorKind::PushRejected: return "push rejected: remote HEAD has diverged \u2014 pull first";
    case ErrorKind::HistoriesDiverged: return "histories diverged \u2014 " + t;
    case ErrorKind::RemoteLockTimeout: return "could not acquire remote lock within timeout";
    case ErrorKind::DecompressionBomb:
      return fmt::format("decompression bomb: object {} exceeds {} byte limit", ids::short_id(t), number_);
    case ErrorKind::Other: return t;
  }
  // Reached only for a value outside the enumerators, which shows its bare text.
  return t;
}

}  // namespace zelk
