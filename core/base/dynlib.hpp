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
#include <utility>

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

// A library with its table of functions bound: a struct of pointers
// declared with ZELK_DYNLIB_POINTER and filled by `bind` with
// ZELK_DYNLIB_BIND, both over one list of the functions' names.
template <class Table>
class Loaded {
 public:
  template <class Binder>
  Loaded(const char* soname, std::string what, ErrorKind kind, Binder bind)
      : library_(soname, std::move(what), kind) {
    bind(library_, functions_);
  }

  const Table& functions() const { return functions_; }

 private:
  Library library_;
  Table functions_{};
};

}  // namespace zelk::dynlib

// A table member named and typed as the library's header declares `name`.
#define ZELK_DYNLIB_POINTER(name) decltype(&::name) name = nullptr;
// Binds that member in `table` from `library`, looked up by the name the
// compiler sees after the header's renaming macros (ICU appends its
// version to every function's name).
#define ZELK_DYNLIB_BIND(name) library.bind(table.name, ZELK_DYNLIB_STRING(name));
// `text` as a string literal after macro expansion (a version number a
// header defines becomes "3").
#define ZELK_DYNLIB_STRING(text) ZELK_DYNLIB_QUOTE(text)
#define ZELK_DYNLIB_QUOTE(text) #text
