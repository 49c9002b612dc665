/*
 * Exercises the fsutil layer against real scratch directories: containment of one path in another,
 * atomic replacement and exclusive creation of files with their temporary-name rules, readers that
 * accept only regular files, locked appends that cut a torn last line, listings that sort entries
 * by kind, and the sweep of abandoned temporary files. Three helpers support the checks: one lists
 * every directory entry so leftovers become visible, one reads permission bits, and FileSizeLimit
 * caps file growth so that writes fail part-way. Each test builds its own ScratchDir, so no state
 * passes from one test to the next. Every FileSizeLimit sits in an inner scope, so the old limit
 * and signal handler are back before the results are read.
 */
#include "core/base/fsutil.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/error.hpp"
#include "tests/core/expect_error.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::fsutil {
namespace {

namespace fs = std::filesystem;
using zelk::testing::expect_error;
using zelk::testing::kind_of;
using zelk::testing::ScratchDir;

// Every entry of a directory, whatever its kind: leftovers show up here.
std::vector<std::string> entries(const fs::path& dir) {
  // Only the top level is listed, since directory_iterator does not descend, so a leftover
  // temporary file beside a target shows up as an extra name.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted so that results compare directly against a literal vector, whatever order the directory
  // yields.
  std::sort(names.begin(), names.end());
  return names;
}

mode_t permissions(const fs::path& path) {
  struct stat st {};
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // if stat fails, st stays zeroed and the mode reads 0.
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so
  // a result compares directly with a literal such as 0640.
  return st.st_mode & 07777;
}

// Limits the size any file of this process may grow to, so that writes fail
// part-way with EFBIG (the signal that would kill the process is ignored).
class FileSizeLimit {
 public:
  // SIGXFSZ is set to ignored before the soft limit is lowered, so the first write past the cap
  // returns EFBIG instead of ending the process. The hard limit is copied from saved_ so that the
  // destructor can raise the soft limit back.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is restored before the handler, so no write can reach the cap while SIGXFSZ has its
  // earlier disposition again.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  // The limits in force before construction, put back whole by the destructor.
  rlimit saved_{};
  // The SIGXFSZ disposition that std::signal returned, restored on destruction.
  void (*old_handler_)(int) = nullptr;
};

// relative_within gives a relative path only for the folder itself (".") or something below it,
// and nullopt otherwise.
TEST(FsutilRelativeWithin, OnlyTheFolderItselfAndWhatLiesBelowIt) {
  struct Case {
    const char* path;
    const char* dir;
    std::optional<fs::path> expected;
  };
  // "/pa/b" against "/p" shows that comparison is by whole components, not by string prefix. A
  // trailing slash still counts as the folder itself. A path that climbs out with ".." gives
  // nullopt.
  const Case cases[] = {
      {"/p/a/b", "/p", fs::path("a/b")},
      {"/p", "/p", fs::path(".")},
      {"/p/", "/p", fs::path(".")},
      {"/pa/b", "/p", std::nullopt},  // a sibling sharing the name's start
      {"/", "/p", std::nullopt},
      {"/q/a", "/p", std::nullopt},
      {"/p/../q", "/p", std::nullopt},
      {"a/b", "/p", std::nullopt},  // forms that do not compare
  };
  // Both the path and the folder go into the failure message, so a failing row can be identified.
  for (const Case& c : cases) EXPECT_EQ(relative_within(c.path, c.dir), c.expected) << c.path << " in " << c.dir;
}

// Covers a fresh create, a shrink, emptying, arbitrary bytes and a payload of several MiB. After
// each write the target must be the directory's only entry.
TEST(FsutilAtomicWrite, ReplacesWholeContentAndLeavesNoTemporaryFile) {
  // The explicit length 8 keeps the leading NUL, at which the const char* constructor would stop:
  // NUL, 0x01, 0xff, a space and "tail".
  const std::string binary("\0\x01\xff tail", 8);
  // 3 MiB plus 7 bytes, so the content is not a whole number of MiB.
  const std::string large(3 * 1024 * 1024 + 7, 'x');
  const struct {
    std::string before;
    std::string after;
  } cases[] = {{"", "new"}, {"a longer old content", "short"}, {"old", ""}, {"old", binary}, {"", large}};
  for (const auto& c : cases) {
    ScratchDir dir;
    // An empty "before" means no file exists beforehand, so the first and last cases create the
    // target rather than replace it.
    if (!c.before.empty()) dir.write("index.json", c.before);
    atomic_write(dir.path() / "index.json", c.after);
    EXPECT_EQ(dir.read("index.json"), c.after);
    // A temporary file left beside the target would show up here as a second name.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"index.json"});
  }
}

// A replacement keeps the replaced file's mode even when the umask would give another. A new file
// gets its mode through the umask.
TEST(FsutilAtomicWrite, KeepsTheModeOfTheReplacedFile) {
  ScratchDir dir;
  const fs::path target = dir.path() / "key.pub";
  dir.write("key.pub", "old");
  ::chmod(target.c_str(), 0640);
  // The target has mode 0640 at this point, which differs from what mask 022 would give a new
  // file.
  atomic_write(target, "new");
  EXPECT_EQ(permissions(target), 0640u);

  // umask returns the previous mask, which is restored right after so the rest of the process is
  // unaffected. With 022 in force, the fresh file must read 0644.
  const mode_t mask = ::umask(022);
  atomic_write(dir.path() / "fresh", "x");
  ::umask(mask);
  EXPECT_EQ(permissions(dir.path() / "fresh"), 0644u);
}

// The two targets share the stem "summary" and differ only in their extension. Each must end with
// its own bytes, so their temporary names never collide.
TEST(FsutilAtomicWrite, SameStemTargetsKeepTheirOwnContents) {
  ScratchDir dir;
  atomic_write(dir.path() / "summary.json", "{}");
  atomic_write(dir.path() / "summary.txt", "text");
  EXPECT_EQ(dir.read("summary.json"), "{}");
  EXPECT_EQ(dir.read("summary.txt"), "text");
}

// Three failures are checked: a rename onto a non-empty directory, a write cut short by EFBIG, and
// a parent that does not exist. Each must raise an Io error.
TEST(FsutilAtomicWrite, FailureLeavesTargetAndNoTemporaryFile) {
  ScratchDir dir;
  // Renaming a file over a non-empty directory fails after the bytes are written.
  dir.write("target/inner", "kept");
  EXPECT_EQ(kind_of([&] { atomic_write(dir.path() / "target", "bytes"); }), ErrorKind::Io);
  // Only "target" remains, so the temporary written before the failed rename was removed.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(dir.read("target/inner"), "kept");

  // A write that runs out of room part-way.
  dir.write("big", "old content");
  {
    // A cap of 4096 bytes against a 10000-byte write, so the write starts and then fails part-way
    // with EFBIG.
    const FileSizeLimit limit(4096);
    EXPECT_EQ(kind_of([&] { atomic_write(dir.path() / "big", std::string(10000, 'n')); }), ErrorKind::Io);
  }
  // The cap is lifted by now. The old content proves the target was never touched, and the listing
  // proves the temporary was removed.
  EXPECT_EQ(dir.read("big"), "old content");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"big", "target"}));

  // There is no "missing" directory, and atomic_write does not create one: the parent must already
  // exist.
  EXPECT_EQ(kind_of([&] { atomic_write(dir.path() / "missing" / "f", "x"); }), ErrorKind::Io);
}

// An embedded NUL makes every temporary name resolve to the existing directory "taken". Every name
// drawn is therefore occupied, and each of the three publishing calls gives up with an error that
// names the target.
TEST(FsutilAtomicWrite, ANameTakenOnEveryDrawEndsTheDrawsNamingTheTarget) {
  ScratchDir dir;
  dir.write("taken/inner", "kept");
  dir.write("source", "linked");
  // The system reads "taken\0x.<tag>.tmp" only up to its NUL: the
  // directory "taken" answers for every temporary name drawn.
  const fs::path target = dir.path() / std::string("taken\0x", 7);
  // The expected message is the target's path, a colon and a fixed reason.
  const std::string named = target.string() + ": no free temporary name beside it";
  expect_error([&] { atomic_write(target, "bytes"); }, ErrorKind::Io, named);
  expect_error([&] { atomic_create(target, "bytes"); }, ErrorKind::Io, named);
  expect_error([&] { link_temp(dir.path() / "source", target); }, ErrorKind::Io, named);
  // No new entry appeared and "taken" kept its content, so no draw wrote into the directory.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"source", "taken"}));
  EXPECT_EQ(dir.read("taken/inner"), "kept");
}

// A writer that records its tag first names every file it stages with it,
// so that what a kill leaves is found by the tag; a name taken under it is
// a leftover to clear, never a reason to draw another.
TEST(FsutilAtomicWrite, AGivenTagNamesEachTemporaryFileAndATakenNameIsNotDrawnAgain) {
  ScratchDir dir;
  dir.write("source", "linked");
  // With a fixed tag the temporary name is deterministic: the target's filename, a dot, the tag as
  // 16 lowercase hex digits, then ".tmp", as the listing below shows.
  const TempTag tag = 0x0123456789abcdef;
  const fs::path target = dir.path() / "f";
  // write_temp stages the bytes without publishing them and returns the tag it used. The file
  // stays under its tagged name.
  EXPECT_EQ(write_temp(target, "staged", std::nullopt, tag), tag);
  const std::string taken = target.string() + ": its temporary name of tag 0123456789abcdef is taken";
  // With the same tag, the name is already taken by the staged file, so atomic_write and link_temp
  // both refuse rather than draw another name.
  expect_error([&] { atomic_write(target, "other", TempPlace::Store, tag); }, ErrorKind::Io, taken);
  expect_error([&] { link_temp(dir.path() / "source", target, tag); }, ErrorKind::Io, taken);
  // A different target with the same tag has a temporary name of its own, so the write succeeds
  // and leaves only "g".
  atomic_write(dir.path() / "g", "g", TempPlace::Store, tag);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"f.0123456789abcdef.tmp", "g", "source"}));
  EXPECT_TRUE(is_replacement_temp_of_tag("f.0123456789abcdef.tmp", tag));
  // The match is exact: one hex digit off, no ".tmp" suffix, or an empty stem each fail.
  for (const std::string_view other : {"f.0123456789abcdee.tmp", "f.0123456789abcdef", ".0123456789abcdef.tmp"}) {
    EXPECT_FALSE(is_replacement_temp_of_tag(other, tag)) << other;
  }
}

// Two threads each replace the same file 50 times with 64 KiB of distinct bytes. Both must finish
// without error, and the result must be one writer's content whole.
TEST(FsutilAtomicWrite, ConcurrentWritersNeverShareATemporaryFile) {
  ScratchDir dir;
  const fs::path target = dir.path() / "HEAD";
  const std::string a(64 * 1024, 'a');
  const std::string b(64 * 1024, 'b');
  // Each writer reports its first failure instead of ending the test binary.
  auto writer = [&](const std::string& bytes, std::string& failure) {
    try {
      // Fifty rounds per thread give the two writers many chances to overlap.
      for (int i = 0; i < 50; ++i) atomic_write(target, bytes);
    } catch (const ZelkError& e) {
      failure = e.what();
    }
  };
  // Each thread writes only its own slot, and join orders those writes before the reads below.
  std::string failures[2];
  std::thread first(writer, std::cref(a), std::ref(failures[0]));
  std::thread second(writer, std::cref(b), std::ref(failures[1]));
  first.join();
  second.join();
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
  const std::string final_content = dir.read("HEAD");
  // The last rename wins, so the file holds one writer's bytes entire and never a mix of the two.
  EXPECT_TRUE(final_content == a || final_content == b);
  // No temporary file from either thread survives.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"HEAD"});
}

// atomic_create publishes only when nothing is at the name. It returns true when it published and
// false when the name was taken, leaving the first content in place.
TEST(FsutilAtomicCreate, PublishesOnceAndNeverReplaces) {
  ScratchDir dir;
  const fs::path target = dir.path() / std::string(62, 'a');
  EXPECT_TRUE(atomic_create(target, "first"));
  EXPECT_FALSE(atomic_create(target, "second"));
  EXPECT_EQ(dir.read(target.filename()), "first");
  // The refused second create leaves no temporary beside the target.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{target.filename().string()});
}

// Three checks: the mode is already 0600 after a single call, an existing name is refused with
// file_exists, and a symbolic link at the name is refused.
TEST(FsutilWriteNewFile, CreatesExclusivelyWithTheModeFromTheStart) {
  ScratchDir dir;
  const fs::path key = dir.path() / "agent.enc";
  write_new_file(key, "secret", 0600);
  EXPECT_EQ(dir.read("agent.enc"), "secret");
  EXPECT_EQ(permissions(key), 0600u);

  try {
    write_new_file(key, "other", 0600);
    FAIL() << "an existing file must not be overwritten";
  } catch (const ZelkError& e) {
    // errc::file_exists corresponds to EEXIST, the error an exclusive create gives on an existing
    // name.
    EXPECT_EQ(e.io_code(), std::errc::file_exists);
  }
  // The refused call left the first content intact.
  EXPECT_EQ(dir.read("agent.enc"), "secret");

  // A link planted at the name is refused, and its target stays untouched.
  dir.write("elsewhere", "victim");
  // "planted" points at a regular file with content. A create that followed the link would
  // overwrite "elsewhere".
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "planted");
  EXPECT_EQ(kind_of([&] { write_new_file(dir.path() / "planted", "x", 0600); }), ErrorKind::Io);
  EXPECT_EQ(dir.read("elsewhere"), "victim");
}

// All or nothing: a write that fails part-way leaves neither a short file
// at the path nor a temporary file beside it.
TEST(FsutilWriteNewFile, FailedWriteLeavesNothing) {
  ScratchDir dir;
  {
    // A cap of 16 bytes against 100 bytes, so the write fails after part of it went through.
    const FileSizeLimit limit(16);
    EXPECT_EQ(kind_of([&] { write_new_file(dir.path() / "half", std::string(100, 'k'), 0600); }), ErrorKind::Io);
  }
  // The directory is empty: there is no short file at "half" and no temporary file.
  EXPECT_TRUE(entries(dir.path()).empty());
}

// The file appears only whole: before publication nothing is at the path,
// so a second writer's exclusive create still succeeds there.
TEST(FsutilWriteNewFile, PublishesOnlyACompleteFile) {
  ScratchDir dir;
  const fs::path key = dir.path() / ".master";
  // A single call leaves exactly one entry with the full 64 bytes.
  write_new_file(key, std::string(64, 'f'), 0600);
  EXPECT_EQ(dir.read(".master"), std::string(64, 'f'));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{".master"});
  // A missing parent gives an Io error; write_new_file creates no directories.
  EXPECT_EQ(kind_of([&] { write_new_file(dir.path() / "missing" / "key", "x", 0600); }), ErrorKind::Io);
}

TEST(FsutilReadUtf8File, RefusesBytesThatAreNotText) {
  const struct {
    const char* label;
    std::optional<std::string> content;  // none: no file
    int error;                           // 0: read back whole
  } cases[] = {
      {"empty", "", 0},
      {"ascii and multi-byte", "caf\u00e9 \u2014 \U0001f600\n", 0},
      {"stray continuation byte", "a\x80" "b", EILSEQ},
      {"truncated sequence at the end", "ok\xe2\x82", EILSEQ},
      {"overlong encoding", "\xc0\xaf", EILSEQ},
      {"missing file", std::nullopt, ENOENT},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // The missing-file case writes nothing, so the read must fail with ENOENT.
    if (c.content) dir.write("f", *c.content);
    try {
      EXPECT_EQ(read_utf8_file(dir.path() / "f"), *c.content) << c.label;
      // Reached only after a successful read, so a case that expects an error fails here.
      EXPECT_EQ(c.error, 0) << c.label;
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Io) << c.label;
      // Codes are compared in generic_category, so EILSEQ and ENOENT match as errno values.
      EXPECT_EQ(e.io_code(), std::error_code(c.error, std::generic_category())) << c.label;
    }
  }
}

// What is at the name decides what every reader of the family does; each
// refusal names the file, and none waits on a FIFO or follows a link.
TEST(FsutilReaders, ReadOnlyRegularFilesAndNameTheFileInEachError) {
  using Make = std::function<void(const ScratchDir&, const fs::path&)>;
  // Returns a maker that writes the given bytes at "f". The path argument goes unused because the
  // reader's file is always "f".
  const auto contents = [](std::string bytes) -> Make {
    return [bytes](const ScratchDir& dir, const fs::path&) { dir.write("f", bytes); };
  };
  const struct {
    const char* label;
    Make make;
    ReadRules rules;
    std::optional<std::string> content;  // what a successful read gives; none: nothing there
    int error;                           // 0: no error
    std::string_view reason;             // shown after the file's path
  } cases[] = {
      {"regular file", contents("abc"), {}, "abc", 0, ""},
      {"nothing there", [](const ScratchDir&, const fs::path&) {}, {}, std::nullopt, 0, ""},
      {"link to a regular file",
       [](const ScratchDir& dir, const fs::path& at) {
         // The link points at a real file with content, so a reader that followed it would return
         // "secret" instead of failing with ELOOP.
         dir.write("other", "secret");
         fs::create_symlink(dir.path() / "other", at);
       },
       {}, std::nullopt, ELOOP, "a symbolic link, which is never followed"},
      {"dangling link", [](const ScratchDir&, const fs::path& at) { fs::create_symlink("nowhere", at); }, {},
       std::nullopt, ELOOP, "a symbolic link, which is never followed"},
      {"FIFO", [](const ScratchDir&, const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, {},
       std::nullopt, EINVAL, "not a regular file"},
      {"directory", [](const ScratchDir&, const fs::path& at) { fs::create_directory(at); }, {}, std::nullopt, EISDIR,
       "not a regular file"},
      {"at the cap", contents("abcd"), {.max_bytes = 4}, "abcd", 0, ""},
      {"over the cap", contents("abcde"), {.max_bytes = 4}, std::nullopt, EFBIG,
       "5 bytes, larger than the cap of 4 bytes"},
      {"valid UTF-8", contents("caf\u00e9"), {.utf8 = true}, "caf\u00e9", 0, ""},
      {"not UTF-8", contents("a\x80"), {.utf8 = true}, std::nullopt, EILSEQ, "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const fs::path file = dir.path() / "f";
    c.make(dir, file);
    try {
      // read_if_present returns nullopt when nothing is at the name, the bytes of a regular file
      // otherwise, and throws for every other kind of entry.
      const std::optional<RegularFile> read = read_if_present(file, c.rules);
      EXPECT_EQ(c.error, 0) << c.label;
      // Only the bytes are compared. An absent file must give nullopt, not an error.
      EXPECT_EQ(read ? std::optional(read->bytes) : std::nullopt, c.content) << c.label;
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Io) << c.label;
      EXPECT_EQ(e.io_code(), std::error_code(c.error, std::generic_category())) << c.label;
      // Each message is the fixed prefix, the full path and the case's reason, so every refusal
      // names the file.
      EXPECT_EQ(e.display(), "I/O error: " + file.string() + ": " + std::string(c.reason)) << c.label;
    }
  }
}

TEST(FsutilReaders, ReadFileNamesAMissingFile) {
  ScratchDir dir;
  const fs::path file = dir.path() / "absent";
  try {
    // Unlike read_if_present, read_file treats an absent file as an error.
    read_file(file);
    ADD_FAILURE() << "read a missing file";
  } catch (const ZelkError& e) {
    // The reason is the system's text for ENOENT, after the path.
    EXPECT_EQ(e.display(), "I/O error: " + file.string() + ": No such file or directory");
  }
}

// The logs are read and appended under a lock taken on the file itself:
// the same rules hold there, before any lock is waited for.
TEST(FsutilReaders, LockedOpeningRefusesLinksAndFifos) {
  ScratchDir dir;
  dir.write("target", "");
  fs::create_symlink(dir.path() / "target", dir.path() / "link.jsonl");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.jsonl").c_str(), 0600), 0);
  // A symbolic link and a FIFO must each be refused by both calls. Opening a FIFO for reading with
  // a plain open blocks until a writer appears.
  for (const char* name : {"link.jsonl", "fifo.jsonl"}) {
    EXPECT_EQ(kind_of([&] { open_locked(dir.path() / name, O_RDONLY, LOCK_SH); }), ErrorKind::Io) << name;
    EXPECT_EQ(kind_of([&] { append_locked(dir.path() / name, "line\n"); }), ErrorKind::Io) << name;
  }
  // "target" is still empty, so the append never went through the link.
  EXPECT_EQ(dir.read("target"), "");
}

TEST(FsutilAppendLocked, CreatesParentsAndAppendsInOrder) {
  ScratchDir dir;
  // Neither "a" nor "b" exists yet; the first append creates both.
  const fs::path log = dir.path() / "a" / "b" / "log.jsonl";
  append_locked(log, "one\n");
  append_locked(log, "two\n");
  // The second append lands after the first, in call order.
  EXPECT_EQ(read_file(log), "one\ntwo\n");
}

TEST(FsutilAppendLocked, FailedAppendLeavesNoTornLine) {
  ScratchDir dir;
  const fs::path log = dir.path() / "log.jsonl";
  append_locked(log, "complete line\n");
  {
    // The log already holds 14 bytes, so a cap of 20 lets only 6 of the 51 new bytes through
    // before EFBIG.
    const FileSizeLimit limit(20);
    EXPECT_EQ(kind_of([&] { append_locked(log, std::string(50, 'z') + "\n"); }), ErrorKind::Io);
  }
  // The partly written bytes were cut back, so the log ends at its last complete line.
  EXPECT_EQ(read_file(log), "complete line\n");
}

// A killed appender can leave a last line without its line feed; the next
// append cuts it off first, wherever the last complete line ends.
TEST(FsutilAppendLocked, CutsATornTailBeforeAppending) {
  // 10001 bytes, so that case's last line feed lies far from the end of the file.
  const std::string long_line = std::string(10000, 'x') + "\n";
  const struct {
    std::string_view label;
    std::string before;
    std::string kept;
  } cases[] = {
      {"nothing but a torn line", "{\"half", ""},
      {"torn line after complete ones", "one\ntwo\n{\"ha", "one\ntwo\n"},
      {"torn line longer than one read block", "one\n" + std::string(9000, 't'), "one\n"},
      {"complete line longer than one read block", long_line + "torn", long_line},
      {"whole log", "one\n", "one\n"},
      {"empty log", "", ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("log.jsonl", c.before);
    append_locked(dir.path() / "log.jsonl", "next\n");
    // Each result is the kept prefix followed by the new line, so a torn tail never joins the
    // appended line. For example, "one\ntwo\n{\"ha" becomes "one\ntwo\nnext\n".
    EXPECT_EQ(dir.read("log.jsonl"), c.kept + "next\n") << c.label;
  }
}

// complete_lines returns the prefix up to and including the last line feed, and an empty view when
// there is none. For example, "one\ntwo\ntor" gives "one\ntwo\n".
TEST(FsutilCompleteLines, EndsAtTheLastLineFeed) {
  const struct {
    std::string_view content;
    std::string_view complete;
  } cases[] = {
      {"", ""}, {"torn", ""}, {"one\n", "one\n"}, {"one\ntwo\ntor", "one\ntwo\n"}, {"\n\n", "\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(complete_lines(c.content), c.complete) << c.content;
}

TEST(FsutilListing, KeepsOnlyDirectoriesAndRegularNonTemporaryFiles) {
  ScratchDir dir;
  dir.write("b", "");
  dir.write("a.json", "");
  dir.write("index.tmp", "");
  dir.write("HEAD.0123456789abcdef.tmp", "");
  dir.write("subdir/inner", "");
  fs::create_symlink(dir.path() / "a.json", dir.path() / "link-to-file");
  fs::create_symlink(dir.path() / "subdir", dir.path() / "link-to-dir");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // Only "a.json" and "b" remain. Names ending ".tmp", links of every kind, the FIFO and the
  // directory are all left out.
  EXPECT_EQ(list_regular_files(dir.path()), (std::vector<std::string>{"a.json", "b"}));
  // A missing directory gives an empty list rather than an error.
  EXPECT_TRUE(list_regular_files(dir.path() / "missing").empty());
  dir.write("asub/inner", "");
  // "asub" is added so that the directory list shows sorted order.
  const Listing listing = list_entries(dir.path());
  EXPECT_EQ(listing.directories, (std::vector<std::string>{"asub", "subdir"}));
  EXPECT_EQ(listing.files, (std::vector<std::string>{"a.json", "b"}));
  // Temporary files apart, for the sweep of abandoned writes; a link with
  // such a name is no more a file than any other link.
  fs::create_symlink(dir.path() / "a.json", dir.path() / "link.tmp");
  // "link.tmp" is a link, so it is missing from temporary_files and appears among the others
  // below.
  EXPECT_EQ(list_entries(dir.path()).temporary_files,
            (std::vector<std::string>{"HEAD.0123456789abcdef.tmp", "index.tmp"}));
  // Every other kind of entry is listed apart, never followed.
  EXPECT_EQ(list_entries(dir.path()).others,
            (std::vector<std::string>{"dangling", "fifo", "link-to-dir", "link-to-file", "link.tmp"}));
  // A missing directory gives empty groups, not an error.
  EXPECT_TRUE(list_entries(dir.path() / "missing").directories.empty());
}

TEST(FsutilListing, RecordsThatAreNoRegularFilesAreRefusedByName) {
  ScratchDir dir;
  dir.write("good.json", "");
  dir.write("notes.txt/inner", "");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.txt").c_str(), 0600), 0);
  // Only names this predicate accepts count as records. That is why the directory "notes.txt" and
  // the FIFO "pipe.txt" pass the first call.
  const auto is_json = [](std::string_view name) { return name.ends_with(".json"); };
  EXPECT_NO_THROW(refuse_irregular_records(dir.path(), list_entries(dir.path()), is_json));
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* kind;
  } cases[] = {
      {"a directory", [](const fs::path& at) { fs::create_directory(at); }, "a directory"},
      {"a link", [&](const fs::path& at) { fs::create_symlink(dir.path() / "good.json", at); }, "a symbolic link"},
      {"a dangling link", [](const fs::path& at) { fs::create_symlink("nowhere", at); }, "a symbolic link"},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "a FIFO"},
  };
  for (const auto& c : cases) {
    const fs::path at = dir.path() / "bad.json";
    // Each case puts a different kind of entry at "bad.json".
    c.make(at);
    try {
      refuse_irregular_records(dir.path(), list_entries(dir.path()), is_json);
      ADD_FAILURE() << c.name << " was passed over";
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.kind(), ErrorKind::Io) << c.name;
      // The message is the full path, then "not a regular file", then the kind in parentheses.
      EXPECT_EQ(err.text(), fmt::format("{}: not a regular file ({})", at.string(), c.kind)) << c.name;
    }
    // Removing the entry (the directory is empty) returns the folder to its clean state before the
    // next case.
    fs::remove(at);
  }
}

// A directory below a store's top one is never reached through a link:
// checking and making both refuse one, naming it, and pass what is missing.
TEST(FsutilDirectoriesBelow, ALinkOrFileOnTheWayIsRefusedNamingIt) {
  const struct {
    const char* name;
    std::function<void(const ScratchDir&)> prepare;
    const char* refused;  // the path named, relative to the scratch directory; empty: passes
    int code;
  } cases[] = {
      {"nothing there yet", [](const ScratchDir& d) { d.write("top/keep", ""); }, "", 0},
      {"plain directories", [](const ScratchDir& d) { d.write("top/a/b/file", ""); }, "", 0},
      {"a link at the first level",
       [](const ScratchDir& d) {
         d.write("outside/file", "");
         d.write("top/keep", "");
         fs::create_directory_symlink(d.path() / "outside", d.path() / "top/a");
       },
       "top/a", ELOOP},
      {"a link deeper down",
       [](const ScratchDir& d) {
         d.write("outside/file", "");
         d.write("top/a/keep", "");
         fs::create_directory_symlink(d.path() / "outside", d.path() / "top/a/b");
       },
       "top/a/b", ELOOP},
      {"a dangling link", [](const ScratchDir& d) {
         d.write("top/keep", "");
         fs::create_symlink(d.path() / "nowhere", d.path() / "top/a");
       },
       "top/a", ELOOP},
      {"a file in place of a directory", [](const ScratchDir& d) { d.write("top/a", "x"); }, "top/a", ENOTDIR},
  };
  for (const auto& c : cases) {
    // Each case runs through both the making and the checking call, which must refuse exactly the
    // same things.
    for (const bool make : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, make ? "making" : "checking"));
      ScratchDir dir;
      c.prepare(dir);
      const auto run = [&] {
        if (make) {
          create_directories_below(dir.path() / "top", "a/b");
        } else {
          check_directories_below(dir.path() / "top", "a/b");
        }
      };
      // An empty "refused" marks a case that must pass.
      if (*c.refused == '\0') {
        EXPECT_NO_THROW(run());
        // After making, top/a/b must be a plain directory. After checking, it is one only if it
        // already existed, so checking never creates anything.
        EXPECT_EQ(is_plain_directory(dir.path() / "top/a/b"), make || fs::exists(dir.path() / "top/a/b"));
        continue;
      }
      try {
        run();
        ADD_FAILURE() << "not refused";
      } catch (const ZelkError& err) {
        EXPECT_EQ(err.kind(), ErrorKind::Io);
        EXPECT_EQ(err.io_code().value(), c.code);
        // The text starts with the first offending component, such as top/a, not with the full
        // target.
        EXPECT_TRUE(err.text().starts_with((dir.path() / c.refused).string() + ": ")) << err.text();
      }
      // outside/b would exist only if a call had created "b" through the link to "outside".
      EXPECT_FALSE(fs::exists(dir.path() / "outside/b")) << "made through the link";
    }
  }
}

// path_occupied counts any entry, including a dangling link, as taken. is_plain_directory and
// is_plain_file are false for every link.
TEST(FsutilPathOccupied, AnyEntryCountsALinkAsItself) {
  ScratchDir dir;
  dir.write("file", "");
  dir.write("dir/inner", "");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  fs::create_symlink(dir.path() / "dir", dir.path() / "link-to-dir");
  fs::create_symlink(dir.path() / "file", dir.path() / "link-to-file");
  const struct {
    const char* path;
    bool occupied;
    bool plain_directory;
    bool plain_file;
  } cases[] = {
      {"file", true, false, true},          {"dir", true, true, false},
      {"dangling", true, false, false},     {"link-to-dir", true, false, false},
      {"link-to-file", true, false, false}, {"missing", false, false, false},
      {"file/below", false, false, false},
  };
  // "file/below" lies under a regular file. It counts as unoccupied and neither plain kind,
  // without raising an error.
  for (const auto& c : cases) {
    EXPECT_EQ(path_occupied(dir.path() / c.path), c.occupied) << c.path;
    EXPECT_EQ(is_plain_directory(dir.path() / c.path), c.plain_directory) << c.path;
    EXPECT_EQ(is_plain_file(dir.path() / c.path), c.plain_file) << c.path;
  }
}

TEST(FsutilListing, TemporaryNames) {
  const struct {
    std::string_view name;
    bool temporary;    // any name ending ".tmp"
    bool replacement;  // exactly the form atomic replacement gives
  } cases[] = {
      {"HEAD.tmp", true, false},
      {"index.9f8e7d6c5b4a3210.tmp", true, true},
      {"a.b.0000000000000000.tmp", true, true},
      {"x.9f8e7d6c5b4a321.tmp", true, false},
      {"x.9f8e7d6c5b4a32100.tmp", true, false},
      {"x.9F8E7D6C5B4A3210.tmp", true, false},
      {"x_9f8e7d6c5b4a3210.tmp", true, false},
      {".9f8e7d6c5b4a3210.tmp", true, false},
      {".tmp", true, false},
      {"index.json", false, false},
      {"tmp", false, false},
      {"x.tmp.json", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_temporary_name(c.name), c.temporary) << c.name;
    EXPECT_EQ(is_replacement_temp_name(c.name), c.replacement) << c.name;
  }
}

TEST(FsutilListing, WorkingTreeTemporaryNames) {
  const struct {
    std::string_view name;
    bool working_tree;  // ".<name>.zelk-<16 lowercase hex>.tmp"
    bool of_pointer;    // that form for ".zelk-workspace"
  } cases[] = {
      {".f.txt.zelk-9f8e7d6c5b4a3210.tmp", true, false},
      {"..zelk-workspace.zelk-9f8e7d6c5b4a3210.tmp", true, true},
      {"f.txt.9f8e7d6c5b4a3210.tmp", false, false},  // the store's form
      {".f.txt.zelk-9f8e7d6c5b4a321.tmp", false, false},
      {".f.txt.zelk-9F8E7D6C5B4A3210.tmp", false, false},
      {"..zelk-9f8e7d6c5b4a3210.tmp", false, false},  // no name
      {"f.txt.zelk-9f8e7d6c5b4a3210.tmp", false, false},
      {".zelk-workspace.zelk-9f8e7d6c5b4a3210.tmp", true, false},  // the name is "zelk-workspace"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_working_tree_temp_name(c.name), c.working_tree) << c.name;
    EXPECT_EQ(is_working_tree_temp_of(c.name, ".zelk-workspace"), c.of_pointer) << c.name;
  }
  // The name a working-tree replacement gives its temporary file is of that form.
  const std::filesystem::path temp = temp_path("dir/f.txt", 0x9f8e7d6c5b4a3210, TempPlace::WorkingTree);
  EXPECT_EQ(temp, std::filesystem::path("dir/.f.txt.zelk-9f8e7d6c5b4a3210.tmp"));
}

// A sweep takes a leftover, whose writer is gone, and never a temporary
// file a live writer holds locked, nor anything but a regular file.
TEST(FsutilListing, ASweepTakesOnlyWhatNoLiveWriterHolds) {
  ScratchDir dir;
  const std::string leftover = ".a.zelk-0000000000000001.tmp";
  const std::string live = ".b.zelk-0000000000000002.tmp";
  const std::string folder = ".c.zelk-0000000000000003.tmp";
  dir.write(leftover, "left");
  dir.write(live, "live");
  fs::create_directory(dir.path() / folder);
  // The exclusive flock on this descriptor plays the part of a writer that is still alive.
  const UniqueFd writer(::open((dir.path() / live).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
  // remove_unheld_temp takes a directory descriptor and a bare name.
  const UniqueFd dir_fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  // It returns true only when it removed the entry: a held file, a directory, or a name already
  // gone all give false.
  EXPECT_TRUE(remove_unheld_temp(dir_fd.get(), leftover));
  EXPECT_FALSE(remove_unheld_temp(dir_fd.get(), live));
  EXPECT_FALSE(remove_unheld_temp(dir_fd.get(), folder));
  EXPECT_FALSE(remove_unheld_temp(dir_fd.get(), leftover));  // gone already
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{live, folder}));
  // Releasing the lock plays the part of the writer dying, after which the same file is removable.
  ASSERT_EQ(::flock(writer.get(), LOCK_UN), 0);  // its writer died
  EXPECT_TRUE(remove_unheld_temp(dir_fd.get(), live));
}

// A working-tree replacement holds its temporary file locked until the
// rename: a sweep running all along in another thread never takes it.
TEST(FsutilListing, AReplacementInAWorkingTreeOutlivesEverySweep) {
  ScratchDir dir;
  const UniqueFd dir_fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::atomic<bool> done = false;
  // The sweeper races the writer: on every pass it tries to remove each working-tree temporary it
  // sees.
  std::thread sweeper([&] {
    while (!done) {
      for (const std::string& name : entries(dir.path())) {
        if (is_working_tree_temp_name(name)) remove_unheld_temp(dir_fd.get(), name);
      }
    }
  });
  for (int round = 0; round < 200; ++round) {
    // atomic_write_at writes by name relative to the directory descriptor. All 200 rounds must
    // succeed while the sweep runs concurrently.
    EXPECT_NO_THROW(atomic_write_at(dir_fd.get(), "CLAUDE.md", fmt::format("round {}\n", round)));
  }
  // done is atomic, so the sweeper's loop is guaranteed to see the store and stop.
  done = true;
  sweeper.join();
  // The final content is that of the last round, so no round was lost.
  EXPECT_EQ(dir.read("CLAUDE.md"), "round 199\n");
}

}  // namespace
}  // namespace zelk::fsutil
