// The verifier of a merged file: cheap checks for the damage an automatic
// merge typically does. In order: leftover conflict markers, an emptied code
// file, unbalanced brackets, a Python block indented as Python refuses, text
// the file's analyzer cannot parse (or covers only in part), a name defined
// twice, and an import repeated or binding a name a second time. Each check
// passes, warns or fails; warnings collect and the first failure decides.
// Language checks run only where the text is read in a language of the
// table: the one it was parsed in (`verify` chooses it from the path).
//
// A merge is judged against its two sides: a fault a side already has is
// not the merge's doing and only warns, while a fault the merge made fails
// it, a repeated import included.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/phases.hpp"

namespace zelk::convergence {

// The name a definition is grouped under when definitions are checked for
// repeats, or none when definitions of its kind legitimately repeat:
// implementation blocks are named after the trait or type they implement
// (one trait is implemented for many types); methods are told apart by their
// receiver's type ("T.name"), and a file may hold several init functions.
std::optional<std::string> definition_key(const Definition& def, const Language& language);

// The verdict of check results taken in order: warnings collect, and the
// first failure adds its messages and decides; later results are not read.
VerificationResult combine_checks(const std::vector<CheckResult>& checks);

class HardenedVerifier final : public Verifier {
 public:
  HardenedVerifier(double min_coverage, bool check_parse) : min_coverage_(min_coverage), check_parse_(check_parse) {}

  VerificationResult verify(std::string_view merged, std::string_view file_path) const override;
  VerificationResult verify_merge(const ParsedText& merged, std::string_view left, std::string_view right,
                                  std::string_view file_path) const override;

 private:
  double min_coverage_;  // share of lines the analyzer's units must cover before a warning
  bool check_parse_;     // whether unparsed units fail the file
};

}  // namespace zelk::convergence
