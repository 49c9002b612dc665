// The import readers on any statement text in any language: none may fail,
// a statement always preserves its own import, a statement never conflicts
// with itself (but a Go group whose specs bind one name twice), and read
// twice it binds its names a second time exactly where the language
// refuses that (never in Python, where it is only redundant).
#include <fuzzer/FuzzedDataProvider.h>

#include <set>
#include <string>
#include <vector>

#include "core/convergence/import_bindings.hpp"
#include "core/convergence/import_utils.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace iu = zelk::convergence::import_utils;
  namespace ib = zelk::convergence::import_bindings;
  namespace fuzz = zelk::fuzz;
  using zelk::convergence::Lang;
  FuzzedDataProvider input(data, size);
  const auto lang = static_cast<Lang>(input.ConsumeIntegralInRange<int>(0, 5));
  const std::string first = input.ConsumeRandomLengthString(200);
  const std::string second = input.ConsumeRandomLengthString(200);
  const std::string third = input.ConsumeRandomLengthString(200);

  const iu::ParsedImport a = iu::parse_import_content(first);
  const iu::ParsedImport b = iu::parse_import_content(second);
  const iu::ParsedImport c = iu::parse_import_content(third);
  (void)iu::parse_module_from_content(first, lang);
  (void)iu::parse_names_from_content(first, lang);
  (void)iu::merge_same_module(a, b, c);
  (void)iu::reconstruct_import(lang, a.module, b.names, third);
  (void)iu::detect_name_conflicts({a, b, c});
  fuzz::check(iu::import_is_preserved(a, a), "a statement does not preserve its own import", first);

  const iu::ParsedImport statement{a.module, a.names, first, lang};
  const std::vector<ib::Binding> bound = ib::bindings(first, lang);
  std::set<std::string> names;
  for (const ib::Binding& binding : bound) names.insert(binding.name);
  // A Go group's specs bind apart: two of them binding one name clash.
  if (lang != Lang::Go || names.size() == bound.size()) {
    fuzz::check(ib::find_rebindings({statement}).empty(), "a statement rebinds against itself", first);
  }
  if (names.size() == bound.size()) {  // a statement binding one name twice is judged on its own
    const bool rebound = !ib::find_rebindings({statement, statement}).empty();
    fuzz::check(rebound == (!bound.empty() && lang != Lang::Python), "a repeated statement judged wrongly",
                first);
  }
  (void)ib::find_rebindings({statement, {b.module, b.names, second, lang}, {c.module, c.names, third, lang}});
  return 0;
}
