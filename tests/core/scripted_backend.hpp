// A model backend for tests: answers each prompt with the next scripted
// reply (none once the script runs out) and keeps the prompts it was sent.
// The running system never has a model; its backend is NoOpBackend.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/convergence/llm_resolver.hpp"

namespace zelk::testing {

class ScriptedBackend final : public convergence::LlmBackend {
 public:
  // What the backend saw; shared so a test can read it after handing the
  // backend to a resolver.
  struct Log {
    std::vector<std::string> prompts;
  };

  ScriptedBackend(std::vector<std::optional<std::string>> replies, std::string model, std::shared_ptr<Log> log)
      : replies_(std::move(replies)), model_(std::move(model)), log_(std::move(log)) {}

  std::optional<std::string> complete(std::string_view prompt) const override {
    log_->prompts.emplace_back(prompt);
    const std::size_t turn = log_->prompts.size() - 1;
    return turn < replies_.size() ? replies_[turn] : std::nullopt;
  }
  std::string model_name() const override { return model_; }

 private:
  std::vector<std::optional<std::string>> replies_;
  std::string model_;
  std::shared_ptr<Log> log_;
};

}  // namespace zelk::testing
