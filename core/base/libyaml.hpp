// libyaml, opened on its first use instead of being linked: only merges of
// YAML files read it. Internal: included only by yaml.cpp, which calls
// libyaml through libyaml(), whose members are libyaml's functions by
// their own names and types.
#pragma once

#include <yaml.h>

#include "core/base/dynlib.hpp"

namespace zelk::yaml {

// Every libyaml function the reader calls, each named once.
#define ZELK_LIBYAML_FUNCTIONS(X) \
  X(yaml_parser_initialize) X(yaml_parser_delete) X(yaml_parser_set_input_string) X(yaml_parser_parse) X(yaml_event_delete)

struct Libyaml {
  ZELK_LIBYAML_FUNCTIONS(ZELK_DYNLIB_POINTER)
};

// The functions, loaded once per process (core/base/dynlib.hpp):
// ZelkError::Other "cannot load libyaml: ..." when the library or one of
// its functions is missing; the next call tries again.
const Libyaml& libyaml();

}  // namespace zelk::yaml
