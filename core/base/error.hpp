// The one error type of the core. Every fallible operation returns its value
// or throws a ZelkError; what() is the display text users and Python see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zelk {

// The variants, in their fixed order (the order is part of the interface).
enum class ErrorKind : std::uint8_t {
  NotARepository,
  AlreadyInitialized,
  Io,
  Json,
  ObjectNotFound,
  NothingToSeal,
  SealNotFound,
  SpecNotFound,
  SpecExists,
  AmbiguousSpec,
  SpecClaimed,
  SealExists,
  SpecHasNoSeals,
  UnresolvedConflicts,
  LockTimeout,
  NoGitRepository,
  Git,
  Bridge,
  AgentNotFound,
  AgentExists,
  AgentRevoked,
  ScopeViolation,
  PathTraversal,
  InvalidObjectHash,
  InvalidInput,
  InvalidLifecycleTransition,
  RemoteNotFound,
  InvalidRemote,
  RemoteExists,
  PushRejected,
  HistoriesDiverged,
  RemoteLockTimeout,
  DecompressionBomb,
  Other,
};

// One candidate of an ambiguous spec query.
struct SpecMatch {
  std::string id;
  std::string slug;
  std::string title;
};

class ZelkError : public std::exception {
 public:
  // Variants whose payload is none or one text.
  explicit ZelkError(ErrorKind kind, std::string text = {});

  static ZelkError io(std::error_code code);
  // An I/O error from the errno of a failed system call.
  static ZelkError from_errno(int errno_value);
  // An I/O error on one file, naming it: "I/O error: <file>: <reason>", the
  // reason being the system's message for `code` unless one is given.
  static ZelkError io_at(std::string_view file, std::error_code code, std::string_view reason = {});
  static ZelkError json(std::string message);
  static ZelkError ambiguous_spec(std::string query, std::vector<SpecMatch> matches);
  static ZelkError spec_claimed(std::string spec_id, std::string agent_id);

  // This error with `hint` appended to its display text. The hints that
  // name the tool's commands are added by the layers that raise those
  // errors (core/store/errors.hpp): this layer knows no command.
  ZelkError with_hint(std::string_view hint) &&;
  static ZelkError unresolved_conflicts(std::size_t count);
  static ZelkError decompression_bomb(std::string object_id, std::uint64_t limit);

  ErrorKind kind() const noexcept { return kind_; }
  // The first text payload (id, message, query, the file and reason of
  // io_at ...); empty for variants without one.
  const std::string& text() const noexcept { return text_; }
  std::uint64_t number() const noexcept { return number_; }
  std::error_code io_code() const noexcept { return io_code_; }
  const std::vector<SpecMatch>& matches() const noexcept { return matches_; }

  // The display text.
  const char* what() const noexcept override { return display_.c_str(); }
  const std::string& display() const noexcept { return display_; }

 private:
  ZelkError(ErrorKind kind, std::string text, std::string second, std::uint64_t number,
            std::error_code code, std::vector<SpecMatch> matches);
  std::string render() const;

  ErrorKind kind_;
  std::string text_;
  std::string second_text_;
  std::uint64_t number_ = 0;
  std::error_code io_code_;
  std::vector<SpecMatch> matches_;
  std::string display_;
};

}  // namespace zelk
