// The pattern registry: asks every pattern that applies to a conflict for a
// proposal, keeps the one with the highest confidence (the earlier pattern
// on a tie) and grades it against two thresholds: good enough to apply
// without review, good enough to show as a suggestion, or nothing. A
// conflict marked to always escalate is never offered to a pattern.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/convergence/patterns/pattern.hpp"

namespace zelk::convergence {

// The outcome of one evaluation; `proposal` is present for AutoResolve and
// Suggest.
struct PatternMatch {
  enum class Kind : std::uint8_t { AutoResolve, Suggest, NoMatch };

  Kind kind = Kind::NoMatch;
  std::optional<ResolutionProposal> proposal;

  static PatternMatch auto_resolve(ResolutionProposal p) { return {Kind::AutoResolve, std::move(p)}; }
  static PatternMatch suggest(ResolutionProposal p) { return {Kind::Suggest, std::move(p)}; }
  static PatternMatch no_match() { return {}; }
};

class PatternRegistry {
 public:
  PatternRegistry(double auto_threshold, double suggest_threshold)
      : auto_threshold_(auto_threshold), suggest_threshold_(suggest_threshold) {}

  // The five patterns in their fixed order: import accumulation,
  // non-overlapping definitions, additive composition, superset containment,
  // end-of-file append.
  static PatternRegistry with_standard_patterns(double auto_threshold, double suggest_threshold);

  // Appends a pattern; registration order breaks ties.
  void register_pattern(std::unique_ptr<Pattern> pattern) { patterns_.push_back(std::move(pattern)); }

  PatternMatch evaluate(const ClassifiedConflict& conflict) const;

  double auto_threshold() const { return auto_threshold_; }
  double suggest_threshold() const { return suggest_threshold_; }

 private:
  std::vector<std::unique_ptr<Pattern>> patterns_;
  double auto_threshold_;
  double suggest_threshold_;
};

}  // namespace zelk::convergence
