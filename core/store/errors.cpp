/*
 * Builds each user-facing repository error from the base error's kind and payload, then adds a
 * fixed hint naming the command that helps next; each hint text carries its own leading separator,
 * an em dash or a space.
 */
#include "core/store/errors.hpp"

#include <fmt/format.h>

#include <utility>

namespace zelk::errors {

ZelkError not_a_repository() {
  return ZelkError(ErrorKind::NotARepository).with_hint(" \u2014 run `zelk init` to initialize");
}

ZelkError seal_not_found(std::string query) {
  return ZelkError(ErrorKind::SealNotFound, std::move(query)).with_hint(" \u2014 run `zelk log` to see available seals");
}

ZelkError spec_not_found(std::string id) {
  return ZelkError(ErrorKind::SpecNotFound, std::move(id)).with_hint(" \u2014 run `zelk context` to see available specs");
}

ZelkError spec_exists(std::string id) {
  return ZelkError(ErrorKind::SpecExists, std::move(id)).with_hint(" (use 'zelk spec update' to modify)");
}

// Unlike the others, this one starts from the base error's own factory for the claimed kind rather
// than its constructor, then adds the hint.
ZelkError spec_claimed(std::string spec_id, std::string agent_id) {
  return ZelkError::spec_claimed(std::move(spec_id), std::move(agent_id))
      .with_hint(" Use `zelk context` to find unclaimed specs.");
}

ZelkError spec_has_no_seals(std::string id) {
  // The hint is formatted before `id` is moved into the error below; swapping the two lines would
  // format a moved-from string.
  const std::string hint = fmt::format(" \u2014 seal some work first with `zelk seal --spec {}`", id);
  return ZelkError(ErrorKind::SpecHasNoSeals, std::move(id)).with_hint(hint);
}

}  // namespace zelk::errors
