// The index file and tree objects, read by their own streaming reader. An
// index that reads writes the same bytes again in both forms (a tree's id is
// the hash of its bytes), and the two forms hold the same entries. The ids
// collection visits in a tree that reads include every entry's id.
#include <set>
#include <string>

#include "core/store/index.hpp"
#include "fuzz/check.hpp"

namespace {

using zelk::index::Index;
namespace fuzz = zelk::fuzz;

void check_forms(const Index& index) {
  const std::string file = index.file_bytes();
  const Index from_file = fuzz::must_reparse(file, [&] { return Index::parse_file(file); });
  fuzz::check(from_file == index, "index file reads back differently", file);
  fuzz::check(from_file.file_bytes() == file, "index file writes differently the second time", file);

  const std::string tree = index.tree_bytes();
  const Index from_tree = fuzz::must_reparse(tree, [&] { return Index::parse_tree(tree); });
  fuzz::check(from_tree == index, "tree reads back differently", tree);
  fuzz::check(from_tree.tree_bytes() == tree, "tree writes differently the second time", tree);
}

void check_tree_ids(std::string_view text, const Index& tree) {
  std::set<std::string, std::less<>> ids;
  zelk::index::for_each_tree_id(text, [&](std::string_view id) { ids.emplace(id); });
  for (const auto& [path, entry] : tree.entries) {
    fuzz::check(ids.contains(entry.hash), "collection does not visit a tree entry's id", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  const bool wrapped = data[0] % 2 == 0;  // the first byte picks the form
  const auto index = fuzz::parsed_or_nothing([&] { return wrapped ? Index::parse_file(text) : Index::parse_tree(text); });
  if (!index) return 0;
  check_forms(*index);
  if (!wrapped) check_tree_ids(text, *index);
  return 0;
}
