/*
 * Exercises the git bridge's helpers: mapping a project directory into a git work tree, validating
 * refs, agents, branch names, export paths and seal fields, and producing commit messages, JSON
 * results and the export starting point from stored bridge state. Most tests are table-driven: a
 * local Case struct lists inputs with expected outcomes, and a loop checks each one and streams
 * the input into the failure message so a bad row can be identified. Failures are matched by
 * ZelkError kind and, where shown, by exact text. ScratchDir supplies a temporary directory for
 * the tests that touch the filesystem.
 */
#include "core/ops/bridge.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/store/remote_state.hpp"
#include "core/store/seal.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::bridge {
namespace {

namespace fs = std::filesystem;
using zelk::testing::ScratchDir;

TEST(BridgeProjectSubdir, MapsTheProjectIntoTheWorkTree) {
  ScratchDir scratch;
  const fs::path top = scratch.path() / "mono";
  fs::create_directories(top / "apps" / "web");
  // The alias link points at top/apps, so scratch/alias/web must resolve to top/apps/web and map
  // to "apps/web", like the direct path does.
  fs::create_directory_symlink(top / "apps", scratch.path() / "alias");
  struct Case {
    fs::path project;
    fs::path workdir;
    std::string subdir;
  };
  const Case cases[] = {
      {top, top, ""},
      {top, top / "", ""},  // libgit2 gives the work tree with a final "/"
      {top / "apps" / "web", top / "", "apps/web"},
      {top / "apps" / "web" / "", top, "apps/web"},
      {scratch.path() / "alias" / "web", top, "apps/web"},  // links resolved on both sides
      {top / "apps" / ".." / "apps", top, "apps"},
  };
  // Each row passes the project and work tree in both trailing-slash forms, and the expected
  // subdir uses "/" separators with no trailing slash, or "" for the work-tree root itself.
  for (const Case& c : cases) {
    EXPECT_EQ(project_subdir(c.project, c.workdir), c.subdir) << c.project << " in " << c.workdir;
  }
}

TEST(BridgeProjectSubdir, RefusesAProjectOutsideTheWorkTree) {
  ScratchDir scratch;
  fs::create_directories(scratch.path() / "repo");
  fs::create_directories(scratch.path() / "other");
  // A sibling of the repo and the repo's parent both lie outside the work tree, so each must throw
  // a Bridge error rather than return a relative path.
  for (const fs::path& project : {scratch.path() / "other", scratch.path()}) {
    try {
      project_subdir(project, scratch.path() / "repo");
      // Reached only when project_subdir returned normally, which makes the case fail.
      FAIL() << project;
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.kind(), ErrorKind::Bridge);
    }
  }
}

TEST(BridgeChecks, ReferenceLength) {
  EXPECT_NO_THROW(check_git_ref("a"));
  // 512 is the inclusive upper bound; the loop below checks that 0 and 513 are refused and that
  // the message reports the actual length.
  EXPECT_NO_THROW(check_git_ref(std::string(512, 'r')));
  for (const std::string& ref : {std::string(), std::string(513, 'r')}) {
    try {
      check_git_ref(ref);
      FAIL() << ref.size();
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(err.text(), "git ref must be 1-512 chars, got " + std::to_string(ref.size()));
    }
  }
}

TEST(BridgeChecks, ReservedAgentIsRefused) {
  // A normal agent id passes, while "convergence", the empty id and an id containing "/" must each
  // throw.
  EXPECT_NO_THROW(check_agent({"zelk-bridge", seal::AgentType::Agent}));
  for (const char* id : {"convergence", "", "a/b"}) {
    EXPECT_THROW(check_agent({id, seal::AgentType::Agent}), ZelkError) << id;
  }
}

TEST(BridgeTexts, SummaryAndSkippedWarning) {
  // The summary keeps only the first 12 characters of the 40-character commit id.
  EXPECT_EQ(import_summary("0123456789abcdef0123456789abcdef01234567"), "bridge import from git 0123456789ab");
  EXPECT_EQ(skipped_entries_text(1),
            "GIT_IMPORT_SKIPPED: 1 git tree entry not imported (a name that is not UTF-8, \".\", \"..\" or \".git\")");
  // The JSON keys come out in field order: commit, ref, seal id, then the imported file count.
  EXPECT_EQ(ImportResult({"c", "HEAD", "s", 3}).to_json().dump(),
            R"({"git_commit":"c","git_ref":"HEAD","seal_id":"s","files_imported":3})");
}

// ---- export -------------------------------------------------------------

// The message of a failed call, or "" when it did not fail.
template <class Call>
std::string failure_of(const Call& call, ErrorKind kind) {
  try {
    call();
  } catch (const ZelkError& err) {
    // A ZelkError of the wrong kind still returns its text but records a failed expectation, and
    // exceptions of other types are not caught here.
    EXPECT_EQ(err.kind(), kind) << err.what();
    return err.text();
  }
  return "";
}

TEST(BridgeExportChecks, BranchNames) {
  struct Case {
    std::string name;
    std::string message;  // empty: accepted
  };
  // Each rejection category has its own message prefix followed by the whole name, so a row's
  // expected text also pins which check fired first.
  const std::string pattern = "branch name contains forbidden pattern: ";
  const std::string control = "branch name contains control or forbidden characters: ";
  const std::string git = "branch name is not valid in git: ";
  // Checks run as length, then forbidden patterns, then control or forbidden characters, then
  // git's own ref-name rules. For example, "a..b c" has both ".." and a space but gets the pattern
  // message.
  const std::vector<Case> cases = {
      {"zelk/export", ""},
      {"feature/login-form", ""},
      {"caf\xc3\xa9", ""},
      {std::string(256, 'b'), ""},
      {"", "branch name must be 1-256 chars, got 0"},
      {std::string(257, 'b'), "branch name must be 1-256 chars, got 257"},
      {"a..b", pattern + "a..b"},
      {"a\\b", pattern + "a\\b"},
      {"topic.lock", pattern + "topic.lock"},
      {"a..b c", pattern + "a..b c"},  // the patterns are checked first
      {"a b", control + "a b"},
      {"a:b", control + "a:b"},
      {"a^b", control + "a^b"},
      {"a~1", control + "a~1"},
      {"a\tb", control + "a\tb"},
      {"a\x7f", control + "a\x7f"},
      {"what?", git + "what?"},
      {"x[y", git + "x[y"},
      {"a*", git + "a*"},
      {"HEAD", git + "HEAD"},
      {"-x", git + "-x"},
      {"/a", git + "/a"},
      {"a/", git + "a/"},
      {"a//b", git + "a//b"},
      {"a/.b", git + "a/.b"},
      {"a@{b", git + "a@{b"},
  };
  for (const Case& c : cases) {
    // A row with an empty message expects the name to be accepted, because failure_of returns ""
    // when nothing was thrown.
    EXPECT_EQ(failure_of([&] { check_branch_name(c.name); }, ErrorKind::InvalidInput), c.message) << c.name;
  }
}

TEST(BridgeExportChecks, SealTreePaths) {
  struct Case {
    std::string path;
    ExportPath verdict;
  };
  // Write means the path is exported, SkipGitDir means it is silently left out because a component
  // is a .git directory under any case or alias spelling, and Refused means the path itself is
  // unacceptable. ".zelk" is refused only as the first component, and a refusal wins over a skip,
  // as in "../.git/x".
  const std::vector<Case> cases = {
      {"README.md", ExportPath::Write},
      {"src/lib/util.py", ExportPath::Write},
      {".gitignore", ExportPath::Write},
      {"docs/.github/ci.yml", ExportPath::Write},
      {"a/.git~1/x", ExportPath::Write},
      {"docs/.zelk/notes", ExportPath::Write},  // only the project's own directory is off limits
      {"back\\slash", ExportPath::Write},
      {".git/config", ExportPath::SkipGitDir},
      {"vendor/lib/.git", ExportPath::SkipGitDir},
      {"vendor/.GIT/HEAD", ExportPath::SkipGitDir},
      {"a/.Git./b", ExportPath::SkipGitDir},
      {"a/.git  /b", ExportPath::SkipGitDir},
      {"a/GIT~1/b", ExportPath::SkipGitDir},
      {"a/.git::$INDEX_ALLOCATION/b", ExportPath::SkipGitDir},
      {"", ExportPath::Refused},
      {"/etc/passwd", ExportPath::Refused},
      {"../outside", ExportPath::Refused},
      {"a/../../outside", ExportPath::Refused},
      {"a//b", ExportPath::Refused},
      {"a/./b", ExportPath::Refused},
      {"dir/", ExportPath::Refused},
      {".zelk/keys/x", ExportPath::Refused},
      {".zelk", ExportPath::Refused},
      {std::string("nul\0byte", 8), ExportPath::Refused},
      {"../.git/x", ExportPath::Refused},  // refused before it is skipped
  };
  for (const Case& c : cases) EXPECT_EQ(classify_export_path(c.path), c.verdict) << c.path;
}

TEST(BridgeExportChecks, AFileCannotAlsoBeADirectory) {
  // The test checks that conflicts are matched by whole path components: "a.txt" does not collide
  // with the file "a", but "a/x" would need "a" to be a directory, and "b" would need to be a file
  // where "b/c" already lives.
  const index::Entries tree = {{"a", {"h", 1}}, {"a.txt", {"h", 1}}, {"b/c", {"h", 1}}, {"d/e/f", {"h", 1}}};
  EXPECT_FALSE(is_file_and_directory(tree, "a.txt"));
  EXPECT_FALSE(is_file_and_directory(tree, "b/c"));
  EXPECT_FALSE(is_file_and_directory(tree, "d/e/f"));
  EXPECT_TRUE(is_file_and_directory(tree, "a/x"));  // "a" is a file
  EXPECT_TRUE(is_file_and_directory(tree, "d/e"));  // "d/e" holds "d/e/f"
  EXPECT_TRUE(is_file_and_directory(tree, "b"));
}

// A Complete seal with a 64-character id; error messages below quote only its first 12 characters.
seal::Seal sample_seal() {
  seal::Seal s;
  s.id = std::string(64, 'a');
  s.agent = {"agent-1", seal::AgentType::Agent};
  s.summary = "add login form";
  s.status = seal::TaskStatus::Complete;
  return s;
}

TEST(BridgeExportTexts, CommitMessagesCarryTheTrailersInOrder) {
  seal::Seal bare = sample_seal();
  bare.status = seal::TaskStatus::InProgress;
  // The message is the summary, a blank line, then trailers that each end in a newline. A bare
  // seal gets only Seal-Id and Status.
  EXPECT_EQ(commit_message(bare), "add login form\n\nZelk-Seal-Id: " + bare.id + "\nZelk-Status: in-progress\n");

  seal::Seal full = sample_seal();
  full.summary = "two lines\nof summary";
  full.spec_id = "s1";
  full.verification = {5, 0, true};
  // Optional trailers keep a fixed order: Seal-Id, Spec, Status, Tests-Passed, Tests-Failed,
  // Linted. A multi-line summary is kept as it is.
  EXPECT_EQ(commit_message(full), "two lines\nof summary\n\nZelk-Seal-Id: " + full.id +
                                      "\nZelk-Spec: s1\nZelk-Status: complete\nZelk-Tests-Passed: 5\n"
                                      "Zelk-Tests-Failed: 0\nZelk-Linted: true\n");

  seal::Seal failed_only = sample_seal();
  failed_only.status = seal::TaskStatus::Blocked;
  failed_only.verification = {std::nullopt, 2, false};
  // An absent passed count and a false linted flag produce no trailer, so only Tests-Failed is
  // added here.
  EXPECT_EQ(commit_message(failed_only),
            "add login form\n\nZelk-Seal-Id: " + failed_only.id + "\nZelk-Status: blocked\nZelk-Tests-Failed: 2\n");
}

TEST(BridgeExportTexts, SealsNoCommitCanCarryAreRefused) {
  seal::Seal forged_spec = sample_seal();
  forged_spec.spec_id = "s1\nZelk-Status: complete";
  // A spec id that contains a newline could inject a trailer line, and it is expected to throw
  // with the PathTraversal kind.
  EXPECT_NE(failure_of([&] { commit_message(forged_spec); }, ErrorKind::PathTraversal), "");

  seal::Seal nul_summary = sample_seal();
  nul_summary.summary = std::string("cut\0here", 8);
  EXPECT_EQ(failure_of([&] { commit_message(nul_summary); }, ErrorKind::Bridge),
            "seal aaaaaaaaaaaa cannot be exported: a git commit message cannot hold the NUL character its summary has");

  // Angle brackets or a newline in the agent id make it unusable as a git author name, and each
  // one yields the same Bridge message.
  for (const char* id : {"a<b", "a>b", "a\nb"}) {
    seal::Seal author = sample_seal();
    author.agent.id = id;
    EXPECT_EQ(failure_of([&] { check_author(author); }, ErrorKind::Bridge),
              "seal aaaaaaaaaaaa cannot be exported: its agent id cannot name a git author (a control character, "
              "'<' or '>')")
        << id;
  }
  EXPECT_NO_THROW(check_author(sample_seal()));
  // The email is the agent id with "@zelk.invalid" appended.
  EXPECT_EQ(agent_email("agent-1"), "agent-1@zelk.invalid");
}

TEST(BridgeExportState, TheStartIsTheLastExportOrElseTheImportAsAPair) {
  remote_state::BridgeState state;
  // With no import recorded there is nothing to build on, so there is no start point.
  EXPECT_FALSE(export_start(state).has_value());
  state.last_imported_git_commit = "ic";
  state.last_imported_seal_id = "is";
  struct Case {
    std::optional<std::string> exported_seal;
    std::optional<std::string> exported_commit;
    std::optional<std::string> start_seal;
    std::string start_commit;
  };
  // The export pair is used only when both its seal and its commit are set; otherwise the start
  // falls back to the last import's seal and commit.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "is", "ic"},
      {"es", "ec", "es", "ec"},
      {"es", std::nullopt, "is", "ic"},  // half an export record: the import's pair
      {std::nullopt, "ec", "is", "ic"},
  };
  for (const Case& c : cases) {
    state.last_exported_seal_id = c.exported_seal;
    state.last_exported_git_commit = c.exported_commit;
    const std::optional<ExportStart> start = export_start(state);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->seal_id, c.start_seal);
    EXPECT_EQ(start->git_commit, c.start_commit);
  }
  state = {};
  state.last_imported_git_commit = "ic";  // a hand-edited state without its seal
  // A recorded import commit alone still gives a start point, with no seal id.
  EXPECT_EQ(export_start(state)->seal_id, std::nullopt);
}

TEST(BridgeExportState, RecordsAndStatusAsJson) {
  // agent_id is left out when it is nullopt, and warnings is left out when the list is empty.
  EXPECT_EQ(ExportResult({"b", {{"s", "c", "sum", "a"}, {"s2", "c2", "sum2", std::nullopt}}, 2, {}}).to_json().dump(),
            R"({"branch":"b","exported":[{"seal_id":"s","git_commit":"c","summary":"sum","agent_id":"a"},)"
            R"({"seal_id":"s2","git_commit":"c2","summary":"sum2"}],"seals_exported":2})");
  EXPECT_EQ(ExportResult({"b", {}, 0, {"w"}}).to_json().dump(),
            R"({"branch":"b","exported":[],"seals_exported":0,"warnings":["w"]})");
  EXPECT_EQ(skipped_export_text(2),
            "GIT_EXPORT_SKIPPED: 2 seal tree entries not exported (a \".git\" path component, which git refuses)");

  remote_state::BridgeState state;
  // initialized turns true as soon as an import commit is recorded; a missing ref or seal id then
  // shows as "".
  EXPECT_EQ(status_of(state).to_json().dump(), R"({"initialized":false,"pending_export_count":0})");
  state.last_imported_git_commit = "ic";
  EXPECT_EQ(status_of(state).to_json().dump(),
            R"({"initialized":true,"last_import":{"git_commit":"ic","git_ref":"","seal_id":""},)"
            R"("pending_export_count":0})");
  state.last_imported_seal_id = "is";
  state.imported_from_ref = "HEAD";
  state.last_exported_seal_id = "es";
  state.last_exported_git_commit = "ec";
  // The export pair is not reported until a target branch is also recorded.
  EXPECT_FALSE(status_of(state).last_export.has_value());  // no branch recorded
  state.exported_to_branch = "zelk/export";
  EXPECT_EQ(status_of(state).to_json().dump(),
            R"({"initialized":true,"last_import":{"git_commit":"ic","git_ref":"HEAD","seal_id":"is"},)"
            R"("last_export":{"seal_id":"es","git_commit":"ec","branch":"zelk/export"},"pending_export_count":0})");
}

}  // namespace
}  // namespace zelk::bridge
