/*
 * Checks the workspace name validator, the WorkspaceConfig record's TOML writing and reading, and
 * the .zelk-workspace pointer writer. Name tests fix both which rule fires first and the exact
 * InvalidInput message. Config tests require to_toml output to read back through from_toml as an
 * equal record. Pointer tests check the bytes written and what the directory holds afterward.
 */
#include "core/store/workspace.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "tests/core/expect_error.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

using workspace::WorkspaceConfig;
using workspace::WorkspacePointer;

// Any 64-character text serves as the ancestor seal here; the tests only check that it is carried
// through unchanged.
const std::string kAncestor(64, 'a');

using testing::expect_error;

TEST(WorkspaceName, RulesInOrderWithTheirMessages) {
  struct Case {
    std::string name;
    std::optional<std::string> message;
  };
  // Rules fire in a fixed order: '-a--b' reports the edge hyphen rather than the doubled one, and
  // 'x--Y' reports the doubled hyphen before the uppercase letter. A 300-character name passes, so
  // no length limit applies in these cases.
  const std::vector<Case> cases = {
      {"feature-1", std::nullopt},
      {"main", std::nullopt},
      {"a", std::nullopt},
      {"0-a-1", std::nullopt},
      {std::string(300, 'w'), std::nullopt},
      {"", "workspace name cannot be empty"},
      {"-a", "workspace name '-a' cannot start or end with a hyphen"},
      {"a-", "workspace name 'a-' cannot start or end with a hyphen"},
      {"-", "workspace name '-' cannot start or end with a hyphen"},
      {"-a--b", "workspace name '-a--b' cannot start or end with a hyphen"},
      {"a--b", "workspace name 'a--b' cannot contain consecutive hyphens"},
      {"x--Y", "workspace name 'x--Y' cannot contain consecutive hyphens"},
      {"Feature", "workspace name 'Feature' contains invalid character 'F' (only lowercase letters, digits, and "
                  "hyphens allowed)"},
      {"a_b", "workspace name 'a_b' contains invalid character '_' (only lowercase letters, digits, and hyphens "
              "allowed)"},
      {"a/b", "workspace name 'a/b' contains invalid character '/' (only lowercase letters, digits, and hyphens "
              "allowed)"},
      {"..", "workspace name '..' contains invalid character '.' (only lowercase letters, digits, and hyphens "
             "allowed)"},
      {"caf\xc3\xa9-\xc3\xbc", "workspace name 'caf\xc3\xa9-\xc3\xbc' contains invalid character '\xc3\xa9' (only "
                               "lowercase letters, digits, and hyphens allowed)"},
  };
  for (const Case& c : cases) {
    if (!c.message) {
      EXPECT_NO_THROW(workspace::validate_workspace_name(c.name)) << c.name;
      continue;
    }
    // For a multibyte character, the message quotes its full byte sequence, not just its first
    // byte. Every rejection has kind InvalidInput and carries the 'invalid input: ' prefix.
    try {
      workspace::validate_workspace_name(c.name);
      ADD_FAILURE() << "accepted " << c.name;
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(e.display(), "invalid input: " + *c.message);
    }
  }
}

TEST(WorkspaceConfigRecord, WritesKeysInFieldOrderAndLeavesOutANoneAncestor) {
  struct Case {
    WorkspaceConfig config;
    std::string toml;
  };
  // A std::nullopt ancestor seal drops its key. An absent created_in_existing_target also drops
  // its key, but an empty list is written as []. Backslashes and quotes in the path are escaped.
  const std::vector<Case> cases = {
      {{"feat", "/work/proj/.zelk/ws/feat", kAncestor, "main"},
       "name = \"feat\"\npath = \"/work/proj/.zelk/ws/feat\"\nancestor_seal = \"" + kAncestor +
           "\"\ncreated_from = \"main\"\n"},
      {{"feat", "rel/dir", std::nullopt, "main"}, "name = \"feat\"\npath = \"rel/dir\"\ncreated_from = \"main\"\n"},
      {{"w", "C:\\a \"b\"", std::nullopt, "feat"},
       "name = \"w\"\npath = \"C:\\\\a \\\"b\\\"\"\ncreated_from = \"feat\"\n"},
      {{"w", "/tmp/x", std::nullopt, "main", std::vector<std::string>{"src/", "src/a.py", ".zelk-workspace"}},
       "name = \"w\"\npath = \"/tmp/x\"\ncreated_from = \"main\"\n"
       "created_in_existing_target = [\"src/\", \"src/a.py\", \".zelk-workspace\"]\n"},
      {{"w", "/tmp/x", std::nullopt, "main", std::vector<std::string>{}},
       "name = \"w\"\npath = \"/tmp/x\"\ncreated_from = \"main\"\ncreated_in_existing_target = []\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.config.to_toml(), c.toml);
    // Reading each expected text must give back the same record, so writing and reading agree.
    EXPECT_EQ(WorkspaceConfig::from_toml(c.toml), c.config);
  }
}

TEST(WorkspaceConfigRecord, PathBytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
  const WorkspaceConfig config{"w", "/tmp/\xff" "dir", std::nullopt, "main"};
  // The invalid byte becomes the three-byte sequence the test name calls a replacement character,
  // and the rest of the path is kept.
  EXPECT_EQ(WorkspaceConfig::from_toml(config.to_toml()).path, "/tmp/\xef\xbf\xbd" "dir");
}

TEST(WorkspaceConfigRecord, ReadingIgnoresOtherKeys) {
  // Keys arrive out of field order here, and a name inside [table] does not override the top-level
  // one.
  const WorkspaceConfig config = WorkspaceConfig::from_toml(
      "created_from = \"main\"\nextra = 5\nname = \"w\"\npath = \"p\"\n\n[table]\nname = 7\n");
  EXPECT_EQ(config, (WorkspaceConfig{"w", "p", std::nullopt, "main"}));
}

TEST(WorkspaceConfigRecord, UnparsableFilesGiveTheParsersMessage) {
  struct Case {
    std::string toml;
    std::string message_start;
  };
  // A key given as a table counts as a wrong type too. The repeated-key and unterminated-string
  // cases leave the message text empty.
  const std::vector<Case> cases = {
      {"name = \"w\"\npath = \"p\"\n", "missing field `created_from`"},
      {"path = \"p\"\ncreated_from = \"main\"\n", "missing field `name`"},
      {"name = \"w\"\ncreated_from = \"main\"\n", "missing field `path`"},
      {"name = 5\npath = \"p\"\ncreated_from = \"main\"\n", "invalid type for key `name`, expected a string"},
      {"name = \"w\"\npath = \"p\"\nancestor_seal = 1\ncreated_from = \"main\"\n",
       "invalid type for key `ancestor_seal`, expected a string"},
      {"[name]\nx = \"y\"\n", "invalid type for key `name`, expected a string"},
      {"name = \"w\"\npath = \"p\"\ncreated_from = \"main\"\ncreated_in_existing_target = [\"a\", 1]\n",
       "invalid type for key `created_in_existing_target`, expected a list of strings"},
      {"name = \"w\"\npath = \"p\"\ncreated_from = \"main\"\ncreated_in_existing_target = \"a\"\n",
       "invalid type for key `created_in_existing_target`, expected a list of strings"},
      {"name = \"w\"\nname = \"v\"\npath = \"p\"\ncreated_from = \"main\"\n", ""},
      {"name = \"w\n", ""},
  };
  for (const Case& c : cases) {
    expect_error([&] { WorkspaceConfig::from_toml(c.toml); }, ErrorKind::Other, c.message_start);
  }
}

TEST(WorkspacePointerFile, IsReplacedAtomicallyWithTwoKeys) {
  const testing::ScratchDir scratch;
  const std::filesystem::path file = scratch.path() / ".zelk-workspace";
  // The old content is longer than the new, so any leftover tail would show if the file were not
  // fully replaced.
  scratch.write(".zelk-workspace", "old content that is longer than the new one, and more\n");

  workspace::write_workspace_pointer(file, {"/work/proj/.zelk", "feat"});
  EXPECT_EQ(scratch.read(".zelk-workspace"), "parent = \"/work/proj/.zelk\"\nworkspace = \"feat\"\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{".zelk-workspace"});  // no temporary file left behind
}

TEST(WorkspacePointerFile, WriteFailureIsAnIoError) {
  const testing::ScratchDir scratch;
  // The parent directory does not exist, so the write fails and surfaces as an Io error.
  expect_error([&] { workspace::write_workspace_pointer(scratch.path() / "missing" / ".zelk-workspace", {"p", "w"}); },
               ErrorKind::Io, "");
}

}  // namespace
}  // namespace zelk
