// A shared library opened at run time by the name its loader knows it by
// (say "libgit2.so.1.5"), for the libraries that only some calls need: the
// process that never makes such a call never maps them, and `import
// _native` does not pay for loading them.
//
// Failures are ZelkError of the kind the owner names, "cannot load <what>:
// <reason>", where the reason is the loader's own text (it names the file)
// or "no function <name>". The library stays mapped after the handle is
// closed: it may keep process-wide state that is still in use while the
// process exits.
#pragma once

#include <string>

#include "core/base/error.hpp"

namespace zelk::dynlib {

class Library {
 public:
  Library(const char* soname, std::string what, ErrorKind kind);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Points `slot` at the function `name`; the caller's declaration gives its type.
  template <class Function>
  void bind(Function*& slot, const char* name) const {
    slot = reinterpret_cast<Function*>(address(name));
  }

 private:
  void* address(const char* name) const;
  ZelkError failure(const std::string& reason) const;

  std::string what_;
  ErrorKind kind_;
  void* handle_;
};

}  // namespace zelk::dynlib
