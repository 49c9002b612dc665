// The interfaces through which the pipeline reaches its optional phases: the
// spec resolver (phase 4), the model-backed resolver (phase 5) and the
// verifier of a merged file (phase 6), with the spec facts phase 4 is given
// and the records of a verification. None of the operations fails: a
// resolver with nothing to offer returns no proposal, and a verifier always
// returns a result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/types.hpp"

namespace zelk::convergence {

// What the two specs behind the sides say about the file.
struct SpecContext {
  std::vector<std::string> left_file_scope;   // path patterns
  std::vector<std::string> right_file_scope;
  std::string left_title;
  std::string right_title;
  std::string left_intent;  // what each spec means to do
  std::string right_intent;
  std::vector<std::string> left_criteria;
  std::vector<std::string> right_criteria;
  std::vector<std::string> left_notes;
  std::vector<std::string> right_notes;
  std::string file_path;
};

// The outcome of one verification check: nothing found, findings worth
// showing, or findings that reject the file.
struct CheckResult {
  enum class Kind : std::uint8_t { Pass, Warn, Fail };

  Kind kind = Kind::Pass;
  std::vector<std::string> messages;  // empty for Pass

  static CheckResult pass() { return {}; }
  static CheckResult warn(std::vector<std::string> messages) { return {Kind::Warn, std::move(messages)}; }
  static CheckResult fail(std::vector<std::string> messages) { return {Kind::Fail, std::move(messages)}; }
  bool operator==(const CheckResult&) const = default;
};

enum class VerificationStatus : std::uint8_t { Passed, PassedWithWarnings, Failed };

// The messages of the warning checks and of the deciding failing check, in
// check order; `passed` is false exactly when a check failed.
struct VerificationResult {
  std::vector<std::string> messages;
  bool passed = true;
  VerificationStatus status = VerificationStatus::Passed;

  bool operator==(const VerificationResult&) const = default;
};

class SpecResolver {
 public:
  virtual ~SpecResolver() = default;
  virtual std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict,
                                                    const std::optional<ResolutionProposal>& suggestion,
                                                    const SpecContext& context) const = 0;
};

// Given the file's path (what a person calls it) and the language the
// pipeline read it in.
class LlmResolver {
 public:
  virtual ~LlmResolver() = default;
  virtual std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict,
                                                    const std::optional<ResolutionProposal>& suggestion,
                                                    std::string_view file_path, const Language& language) const = 0;
};

class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual VerificationResult verify(std::string_view merged, std::string_view file_path) const = 0;
  // A merged text judged against the two sides it was made from: what a
  // side already had does not fail the merge. All three are read by the
  // path's analyzer and may be read already (a side is read once for every
  // check of its merge). By default the merged text is verified alone.
  virtual VerificationResult verify_merge(const ParsedText& merged, const ParsedText& /*left*/,
                                          const ParsedText& /*right*/, std::string_view file_path) const {
    return verify(merged.text(), file_path);
  }
};

}  // namespace zelk::convergence
