/*
 * Opens a library with dlopen, looks up functions with dlsym and turns each failure into a
 * ZelkError of the owner's kind through failure().
 */
#include "core/base/dynlib.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

#include <utility>

namespace zelk::dynlib {

// RTLD_NOW resolves every symbol at opening, so a missing dependency fails here rather than at a
// later call.
Library::Library(const char* soname, std::string what, ErrorKind kind)
    : what_(std::move(what)), kind_(kind), handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
  // dlerror() is kept per thread, so the text is this call's own.
  if (handle_ == nullptr) throw failure(::dlerror());
}

Library::~Library() { ::dlclose(handle_); }

void* Library::address(const char* name) const {
  void* found = ::dlsym(handle_, name);
  if (found == nullptr) throw failure(fmt::format("no function {}", name));
  return found;
}

ZelkError Library::failure(const std::string& reason) const {
  return ZelkError(kind_, fmt::format("cannot load {}: {}", what_, reason));
}

}  // namespace zelk::dynlib
