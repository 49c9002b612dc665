// Phase 5: handing a conflict to a language model. The resolver writes a
// fixed merge prompt describing the conflict, sends it to a backend, and
// turns the reply into a proposal whose confidence is judged from the reply
// alone (its length against the sides, what the file's analyzer makes of it,
// and which named imports and definitions of the sides it still mentions).
// The system has no model: its backend is NoOpBackend, which never answers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/phases.hpp"

namespace zelk::convergence {

// Where a model's reply comes from.
class LlmBackend {
 public:
  virtual ~LlmBackend() = default;
  // The reply to the prompt, or none when there is none.
  virtual std::optional<std::string> complete(std::string_view prompt) const = 0;
  // The model's name, used in proposal names.
  virtual std::string model_name() const = 0;
};

// The backend of a system without a model: never answers; named "none".
class NoOpBackend final : public LlmBackend {
 public:
  std::optional<std::string> complete(std::string_view prompt) const override;
  std::string model_name() const override;
};

class StructuredLlmResolver final : public LlmResolver {
 public:
  explicit StructuredLlmResolver(std::unique_ptr<LlmBackend> backend) : backend_(std::move(backend)) {}

  // No proposal for a Clean conflict, without a reply, or for a reply that
  // is refused; a proposal is named "llm-assisted(<model>)".
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict,
                                            const std::optional<ResolutionProposal>& suggestion,
                                            std::string_view file_path, const Language& language) const override;

 private:
  std::unique_ptr<LlmBackend> backend_;
};

namespace llm_resolver {

// The units' contents joined with "\n"; "(empty)" for no units.
std::string units_to_text(const std::vector<StructuralUnit>& units);

// The merge prompt: the file, the conflict's class and scope, the three
// versions in fences, the phase-3 suggestion when there is one, and the
// instructions; ends with a line feed.
std::string build_merge_prompt(const ClassifiedConflict& conflict, const std::optional<ResolutionProposal>& suggestion,
                               std::string_view file_path);

// The reply read as merged code (the inside of a fence around the whole
// reply, or the whole reply) with a confidence of at most 0.7; none for an
// empty reply, one that declares the sides incompatible, or one judged
// below 0.01. The code is judged in the file's `language`.
std::optional<ResolutionProposal> parse_llm_response(std::string_view reply, const ClassifiedConflict& conflict,
                                                     const Language& language);

}  // namespace llm_resolver
}  // namespace zelk::convergence
