// The verifier of a merged file: cheap checks for the damage an automatic
// merge typically does. In order: leftover conflict markers, an emptied code
// file, unbalanced brackets (read by the language's reader, which tells
// them from those in strings, comments and regular expressions), a Python
// block indented as Python refuses or a decorator over no definition, text
// the file's analyzer cannot parse (or covers only in part), a name defined
// twice, a name bound twice at the outermost level in any other forms
// (bindings.hpp: an assignment, an import, a block's branches, a default
// export, a plain rebinding of a name a definition or an import binds), a
// name bound twice in one nested scope (the members of a type, the keys of
// a literal, the patterns of a match, a function's parameters and
// declarations), a parameter the language refuses where it stands in a
// signature, and an import repeated or binding a name a second time. Each
// check passes, warns or fails; warnings collect and the first failure
// decides. Language checks run only where the text is read in a language of
// the table: the one it was parsed in (`verify` chooses it from the path).
//
// A merge is judged against its two sides: a fault a side already has is
// not the merge's doing and only warns, while a fault the merge made fails
// it, a repeated import included. A name one side alone binds twice is the
// merge's fault too where a line the other side alone wrote uses the name:
// it was written against the one binding that side knew.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/phases.hpp"

namespace zelk::convergence {

// The verdict of check results taken in order: warnings collect, and the
// first failure adds its messages and decides; later results are not read.
VerificationResult combine_checks(const std::vector<CheckResult>& checks);

class HardenedVerifier final : public Verifier {
 public:
  HardenedVerifier(double min_coverage, bool check_parse) : min_coverage_(min_coverage), check_parse_(check_parse) {}

  VerificationResult verify(std::string_view merged, std::string_view file_path) const override;
  VerificationResult verify_merge(const ParsedText& merged, const ParsedText& left, const ParsedText& right,
                                  std::string_view file_path) const override;

 private:
  double min_coverage_;  // share of lines the analyzer's units must cover before a warning
  bool check_parse_;     // whether unparsed units fail the file
};

}  // namespace zelk::convergence
