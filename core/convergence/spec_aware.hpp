// Phase 4: settling a conflict from what the two specs say about the file.
// Three strategies in a fixed order, each with a fixed confidence: a file
// that only one spec's file scope covers goes to that spec's side; a
// deletion that only one spec's texts justify is confirmed or refused; and a
// phase-3 suggestion is confirmed when neither spec's intent announces the
// removal of what the other spec is about.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/phases.hpp"

namespace zelk::convergence {

class SpecAwareResolver final : public SpecResolver {
 public:
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict,
                                            const std::optional<ResolutionProposal>& suggestion,
                                            const SpecContext& context) const override;
};

namespace spec_aware {

// Whether one of the patterns covers the path: a pattern ending in "/" is a
// plain prefix (with or without that "/"); one holding "*" a whole-path
// glob; any other the path itself or a folder above it.
bool file_in_scope(std::string_view path, const std::vector<std::string>& patterns);

// Whether one of the texts (the first list, the second, then `text`) names
// the file, case-insensitively: its path, its file name, or its stem when
// that is longer than two bytes.
bool spec_references_file(const std::vector<std::string>& first, const std::vector<std::string>& second,
                          std::string_view text, std::string_view path);

// The longest prefix of at most 60 bytes that ends at a character boundary.
std::string truncate(std::string_view text);

}  // namespace spec_aware
}  // namespace zelk::convergence
