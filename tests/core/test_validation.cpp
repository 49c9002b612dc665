// Post-convergence validation: lost work, brackets the merge unbalanced,
// and imports left without their module.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/ops/merged_text.hpp"
#include "core/ops/validation.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

using convergence::FileDecision;
using validation::SideTexts;
using Warnings = std::vector<std::string>;

// Builds an escalated decision for the path. Each spec becomes an alternative with the same fixed
// label, and the spec name is what NO_LOSS warnings quote.
FileDecision decided(std::string path, std::vector<std::string> alternative_specs = {}) {
  FileDecision d;
  d.path = std::move(path);
  d.decision = "escalated";
  for (std::string& spec : alternative_specs) d.alternatives.push_back({std::move(spec), 0, "right side (diverged)"});
  return d;
}

// `n` lines "line <i>" of which the first `kept` are returned too.
std::pair<std::string, std::string> numbered_lines(int n, int kept) {
  std::string all;
  std::string some;
  for (int i = 0; i < n; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    all += line;
    if (i < kept) some += line;
  }
  return {all, some};
}

// The exact IMPORT_ORPHAN warning expected for a path and a module.
std::string orphan(const std::string& path, const std::string& module) {
  return "IMPORT_ORPHAN: " + path + ": imports '" + module +
         "' but no matching file found — may be orphaned after merge";
}

// In these cases NO_LOSS needs at least four non-blank lines from a side, warns at 20% kept but
// not at 30%, and stays silent when the merge deleted the file. BRACKET_BALANCE warns only when
// both inputs counted balanced. Import checks run on .py and .ts files and find a module as a file
// beside the importer, a package at the root, a requirements.txt name compared without case, a
// pyproject.toml entry, or a scoped package.json name. Standard modules such as os and typing need
// no file, queue is not among them, and each import of a missing module warns on its own.
TEST(Validation, Findings) {
  const auto [ten, two_of_ten] = numbered_lines(10, 2);
  // Both full texts are the same ten lines; the pairs differ only in the kept prefix.
  const auto [ten_again, three_of_ten] = numbered_lines(10, 3);
  // Imports utils, which the cases supply as a file, as a package, as a requirement, or not at
  // all.
  const std::string importer = "from utils import helper\nhelper()\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    FileDecision decision;
    SideTexts left, right;
    Warnings expected;
  };
  const Case cases[] = {
      {"a file the merge deleted", {}, decided("a.py", {"right"}), {{"a.py", ten}}, {{"a.py", "(("}}, {}},
      {"two of ten lines kept", {{"a.txt", two_of_ten}}, decided("a.txt", {"right"}), {}, {{"a.txt", ten}},
       {"NO_LOSS: a.txt: spec 'right' contributed 10 significant lines but only 20% appear in merged result"}},
      {"three of ten lines kept", {{"a.txt", three_of_ten}}, decided("a.txt", {"right"}), {}, {{"a.txt", ten}}, {}},
      {"three significant lines never count", {{"a.txt", ""}}, decided("a.txt", {"right"}), {},
       {{"a.txt", "a\n\n  \nb\nc\n"}}, {}},
      {"the left text is measured for every alternative", {{"a.txt", two_of_ten}},
       decided("a.txt", {"accumulated", "right"}), {{"a.txt", ten}}, {{"a.txt", two_of_ten}},
       {"NO_LOSS: a.txt: spec 'accumulated' contributed 10 significant lines but only 20% appear in merged result",
        "NO_LOSS: a.txt: spec 'right' contributed 10 significant lines but only 20% appear in merged result"}},
      // A side's line is looked for without a carriage return ending it,
      // the unended last line's too: two of four lines kept.
      {"an unended last line's carriage return", {{"a.txt", "c\nd\n"}}, decided("a.txt", {"right"}), {},
       {{"a.txt", "a\r\nb\r\nc\r\nd\r"}}, {}},
      {"indentation is part of a line", {{"a.txt", "a\nb\nc\nreturn x\n"}}, decided("a.txt", {"right"}), {},
       {{"a.txt", "    a\n    b\n    c\n    return x\n"}},
       {"NO_LOSS: a.txt: spec 'right' contributed 4 significant lines but only 0% appear in merged result"}},
      {"brackets unbalanced by the merge", {{"a.txt", "(((\n))\n"}}, decided("a.txt"), {{"a.txt", "()"}}, {},
       {"BRACKET_BALANCE: a.txt: merged file has unbalanced brackets (opens=3, closes=2) but both inputs were "
        "balanced"}},
      {"an input already unbalanced", {{"a.txt", "(((\n))\n"}}, decided("a.txt"), {{"a.txt", "("}}, {}, {}},
      {"an import of no module", {{"app.py", importer}}, decided("app.py"), {}, {}, {orphan("app.py", "utils")}},
      {"the module beside the file", {{"src/app.py", importer}, {"src/utils.py", ""}}, decided("src/app.py"), {}, {},
       {}},
      {"the module package at the root", {{"src/app.py", importer}, {"utils/__init__.py", ""}}, decided("src/app.py"),
       {}, {}, {}},
      {"a requirement of another name", {{"app.py", importer}, {"requirements.txt", "# deps\nUtils-Lib>=1.0\n"}},
       decided("app.py"), {}, {}, {orphan("app.py", "utils")}},
      {"a requirement of that name", {{"app.py", importer}, {"requirements.txt", "-r base.txt\nUtils==2\n"}},
       decided("app.py"), {}, {}, {}},
      {"a pyproject dependency", {{"app.py", "from requests import get\n"}, {"pyproject.toml", "  \"Requests>=2\",\n"}},
       decided("app.py"), {}, {}, {}},
      {"a scoped package.json dependency", {{"ui.ts", "from ui import Button\n"},
                                            {"package.json", R"({"devDependencies": {"@acme/ui": "1"}})"}},
       decided("ui.ts"), {}, {}, {}},
      {"relative, dotted and standard modules",
       {{"app.py", "from .models import A\nfrom os.path import join\nfrom typing import Any\n"}}, decided("app.py"),
       {}, {}, {}},
      {"queue is not known", {{"app.py", "from queue import Queue\nfrom queue import Empty\n"}}, decided("app.py"), {},
       {}, {orphan("app.py", "queue"), orphan("app.py", "queue")}},
      {"imports of other files are not checked", {{"notes.md", importer}}, decided("notes.md"), {}, {}, {}},
      {"a file's warnings stay together, in order",
       {{"a.py", "from utils import x\n((\n"}},
       decided("a.py", {"right"}),
       {},
       {{"a.py", ten}},
       {"NO_LOSS: a.py: spec 'right' contributed 10 significant lines but only 0% appear in merged result",
        "BRACKET_BALANCE: a.py: merged file has unbalanced brackets (opens=2, closes=0) but both inputs were balanced",
        orphan("a.py", "utils")}},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case keeps one case's files out of the next.
    const testing::ScratchDir dir;
    for (const auto& [path, text] : c.files) dir.write(path, text);
    // The directory is read as the merged result, so a decided path with no file there counts as
    // deleted by the merge.
    merged_text::Reader merged(dir.path());
    EXPECT_EQ(validation::post_convergence_validation(merged, {c.decision}, c.left, c.right), c.expected) << c.name;
  }
}

// Warnings follow the order of the decisions, not of the paths. With no decisions nothing is
// checked, even though files exist.
TEST(Validation, DecisionsInOrder) {
  const testing::ScratchDir dir;
  dir.write("b.py", "from gone import x\n");
  dir.write("a.py", "from lost import y\n");
  merged_text::Reader merged(dir.path());
  EXPECT_EQ(validation::post_convergence_validation(merged, {decided("b.py"), decided("a.py")}, {}, {}),
            (Warnings{orphan("b.py", "gone"), orphan("a.py", "lost")}));
  EXPECT_EQ(validation::post_convergence_validation(merged, {}, {}, {}), Warnings{});
}

// know records a text the run wrote, and the reader answers from it instead of the disk.
// written.py is judged by its import of os. binary.py's text is not UTF-8 and goes unmeasured.
// deleted.py is known as deleted. So only kept.py, read from disk, warns.
TEST(Validation, FilesARunWroteAreJudgedAsWrittenWithoutReadingThem) {
  const testing::ScratchDir dir;
  // All four files hold the same orphaned import on disk, so any warning that goes missing shows
  // the known text was used.
  for (const char* path : {"kept.py", "written.py", "binary.py", "deleted.py"}) dir.write(path, "from gone import x\n");
  merged_text::Reader merged(dir.path());
  merged.know("written.py", "import os\n");
  merged.know("binary.py", "from gone import x\n\xff");  // not UTF-8: not measured, as a file read is not
  merged.know("deleted.py", std::nullopt);
  EXPECT_EQ(validation::post_convergence_validation(
                merged, {decided("kept.py"), decided("written.py"), decided("binary.py"), decided("deleted.py")}, {},
                {}),
            Warnings{orphan("kept.py", "gone")});
}

}  // namespace
}  // namespace zelk
