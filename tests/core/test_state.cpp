/*
 * Tests compute_state, which walks a working tree under its ignore rules, compares each regular
 * file's digest with an index, and returns the new, modified and deleted paths in byte order along
 * with the count of tracked entries. Helpers build an index from a path-to-contents map, run a
 * scan with the rules loaded from the root, and reduce a result to (path, status) pairs while
 * checking each reported hash against the file on disk. Later cases add three optional arguments.
 * One is a content sink that the scan may call from several threads. Another is a stat cache whose
 * matching metadata lets a stored digest stand in for reading the file. The last is a predicate
 * for paths a tree shows. Each case works in its own scratch directory, so no files carry over
 * between tests.
 */
#include "core/worktree/state.hpp"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/base/json.hpp"
#include "core/store/cache_file.hpp"
#include "core/store/stat_cache.hpp"
#include "tests/core/notice_capture.hpp"
#include "tests/core/next_second.hpp"
#include "tests/core/scratch_dir.hpp"
#include "tests/core/unprivileged.hpp"

namespace zelk::state {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Files = std::map<std::string, std::string>;  // relative path -> contents
using Expected = std::vector<std::pair<std::string, FileStatus>>;

// An index whose entries record the given contents.
index::Index index_of(const Files& tracked) {
  index::Index index;
  // Each entry's recorded size is the contents' length, though RecordedSizePlaysNoPart shows the
  // scan never compares sizes.
  for (const auto& [path, contents] : tracked) index.upsert(path, hash::hash_bytes(contents), contents.size());
  return index;
}

WorkingState scan(const fs::path& root, const index::Index& index) {
  // The rules are loaded from the root on every call, so a .zelkignore written by the test takes
  // effect. No sink, cache or shown predicate is passed.
  return compute_state(root, index, ignore::IgnoreRules::load(root));
}

// The changes as (path, status), checking on the way that each new or
// modified hash is the digest of the file on disk and deleted ones have none.
Expected summarize(const WorkingState& state, const fs::path& root) {
  Expected out;
  for (const FileState& change : state.changes) {
    // A deleted entry must carry no hash. Any other entry's hash must equal the digest of the
    // bytes now on disk, read independently of the scan.
    if (change.status == FileStatus::Deleted) {
      EXPECT_FALSE(change.hash.has_value()) << change.path;
    } else {
      EXPECT_EQ(change.hash, hash::hash_bytes(fsutil::read_file(root / change.path))) << change.path;
    }
    // The scan's own order is kept, so comparing with an Expected list also checks that paths come
    // out in byte order.
    out.emplace_back(change.path, change.status);
  }
  return out;
}

// These short names let the case tables read as (path, status) pairs.
constexpr auto New = FileStatus::New;
constexpr auto Modified = FileStatus::Modified;
constexpr auto Deleted = FileStatus::Deleted;

TEST(StateScan, ReportsChangesUnderTheIgnoreRules) {
  struct Case {
    const char* label;
    Files files;
    Files tracked;
    Expected expected;
  };
  const Case cases[] = {
      {"empty project", {}, {}, {}},
      {"new, modified, deleted in byte order",
       {{"a.txt", "a"}, {"C.txt", "new C"}},
       {{"b.txt", "b"}, {"C.txt", "old C"}},
       {{"C.txt", Modified}, {"a.txt", New}, {"b.txt", Deleted}}},
      {"byte order puts - before . before /",
       {{"a/b", "1"}, {"a.txt", "2"}, {"a-b", "3"}},
       {},
       {{"a-b", New}, {"a.txt", New}, {"a/b", New}}},
      {"nested directories",
       {{"src/lib/deep/x.rs", "x"}, {"src/main.rs", "m"}},
       {{"src/main.rs", "m"}},
       {{"src/lib/deep/x.rs", New}}},
      {"default names at any depth, files and directories",
       {{"target", "file named target"},
        {"sub/target", "also skipped"},
        {"a/b/node_modules/pkg/index.js", "x"},
        {".git/HEAD", "ref"},
        {".zelk/HEAD", ""},
        {"sub/__pycache__/m.pyc", "c"},
        {"keep.txt", "k"}},
       {{"a/b/node_modules/pkg/index.js", "x"}},
       {{"a/b/node_modules/pkg/index.js", Deleted}, {"keep.txt", New}}},
      {"patterns match a file's own name only",
       {{".zelkignore", "*.log\nlogs/*.txt\n"},
        {"app.log", "1"},
        {"logs/app.log", "2"},
        {"logs/app.txt", "3"},
        {"dir.log/inner.txt", "4"}},
       {},
       {{".zelkignore", New}, {"dir.log/inner.txt", New}, {"logs/app.txt", New}}},
      {"a newly ignored tracked file is deleted",
       {{".zelkignore", "*.bak\n"}, {"old.bak", "kept on disk"}},
       {{".zelkignore", "*.bak\n"}, {"old.bak", "kept on disk"}},
       {{"old.bak", Deleted}}},
      // A tracked path under it (a history that sealed one) is deleted.
      {"git's own folder is left out wherever it stands, whatever .zelkignore lists",
       {{".zelkignore", "build\n"},
        {".git/config", "c"},
        {"sub/.git", "gitdir: ../.git/modules/sub\n"},
        {"vendor/lib/.git/HEAD", "ref"},
        {"build/out", "o"}},
       {{".zelkignore", "build\n"}, {".git/HEAD", "ref"}},
       {{".git/HEAD", Deleted}}},
      {"names from the file exclude directories",
       {{".zelkignore", "dist/\n"}, {"dist/a.js", "a"}, {"src/dist/b.js", "b"}, {"distx/c.js", "c"}},
       {{".zelkignore", "dist/\n"}},
       {{"distx/c.js", New}}},
  };
  // Every case also checks that tracked_count equals the index's entry count, including tracked
  // files that are now ignored and reported deleted.
  for (const Case& c : cases) {
    // A fresh directory per case keeps one case's files out of the next.
    const testing::ScratchDir dir;
    for (const auto& [path, contents] : c.files) dir.write(path, contents);
    const index::Index index = index_of(c.tracked);
    const WorkingState state = scan(dir.path(), index);
    EXPECT_EQ(summarize(state, dir.path()), c.expected) << c.label;
    EXPECT_EQ(state.tracked_count, index.entries.size()) << c.label;
  }
}

TEST(StateScan, RecordedSizePlaysNoPart) {
  const testing::ScratchDir dir;
  dir.write("same.txt", "same");
  index::Index index;
  // The recorded size of 999 differs from the 4 bytes on disk, yet the digests match, so only the
  // hash decides whether a file changed.
  index.upsert("same.txt", hash::hash_bytes("same"), 999);
  EXPECT_TRUE(scan(dir.path(), index).changes.empty());
}

TEST(StateScan, EmptyDirectoriesAndSpecialFilesAreNotReported) {
  const testing::ScratchDir dir;
  // Directories that hold no files add no paths, because only regular files are reported.
  fs::create_directories(dir.path() / "empty" / "deeper");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0644), 0);
  // A tracked path that is now a FIFO is no regular file: deleted, and never read.
  const WorkingState state = scan(dir.path(), index_of({{"pipe", "was a file"}}));
  EXPECT_EQ(summarize(state, dir.path()), (Expected{{"pipe", Deleted}}));
}

TEST(StateScan, HashesFilesOfEverySizeExactly) {
  // Around the read buffer's size (256 KiB): one read, one full buffer, streaming.
  const std::size_t sizes[] = {0, 1, 256 * 1024 - 1, 256 * 1024, 256 * 1024 + 1, 3 * 256 * 1024 + 7};
  const testing::ScratchDir dir;
  Files files;
  for (std::size_t size : sizes) {
    std::string contents(size, '\0');
    // This fills the file with a position-dependent pattern that includes zero bytes, so a chunk
    // dropped, repeated or reordered at a buffer boundary would change the digest.
    for (std::size_t i = 0; i < size; ++i) contents[i] = static_cast<char>((i * 131) ^ (i >> 9));
    files["f" + std::to_string(size)] = contents;
    dir.write("f" + std::to_string(size), contents);
  }
  // An empty index makes every file New, so each one carries its computed hash for comparison.
  const WorkingState state = scan(dir.path(), {});
  ASSERT_EQ(state.changes.size(), std::size(sizes));
  for (const FileState& change : state.changes) EXPECT_EQ(change.hash, hash::hash_bytes(files.at(change.path)));
  // Scanning again against the index of what was found reports nothing.
  EXPECT_TRUE(scan(dir.path(), index_of(files)).changes.empty());
}

// The sink gets each new or modified file once, with the bytes that were
// hashed, whatever the file's size; unchanged and deleted files never.
TEST(StateScan, SinkReceivesExactlyTheChangedFilesAsHashed) {
  const testing::ScratchDir dir;
  // The 600,000-byte file spans more than two read buffers, and fifty small files spread the work,
  // so the sink must receive whole contents even when a file is streamed.
  Files files = {{"same.txt", "kept"}, {"changed.txt", "new text"}, {"new/big.bin", std::string(600'000, 'b')}};
  for (int i = 0; i < 50; ++i) files["many/f" + std::to_string(i)] = "file " + std::to_string(i);
  for (const auto& [path, contents] : files) dir.write(path, contents);
  // same.txt is unchanged, changed.txt is modified and gone.txt is deleted, so of these only
  // changed.txt may reach the sink.
  const index::Index index = index_of({{"same.txt", "kept"}, {"changed.txt", "old text"}, {"gone.txt", "g"}});

  std::mutex mutex;
  Files received;
  const WorkingState state = compute_state(dir.path(), index, ignore::IgnoreRules::load(dir.path()),
                                           [&](const FileState& change, std::string_view contents) {
                                             EXPECT_EQ(change.hash, hash::hash_bytes(contents)) << change.path;
                                             // The sink can be called concurrently, so the map is
                                             // locked. If emplace returned false, a file would
                                             // have been handed over twice.
                                             const std::lock_guard guard(mutex);
                                             EXPECT_TRUE(received.emplace(change.path, contents).second);
                                           });
  Files expected = files;
  expected.erase("same.txt");
  EXPECT_EQ(received, expected);
  // Passing a sink must not change the result compared with a plain scan.
  EXPECT_EQ(state, scan(dir.path(), index));
}

TEST(StateScan, SinkFailureFailsTheScan) {
  const testing::ScratchDir dir;
  for (int i = 0; i < 100; ++i) dir.write("d/f" + std::to_string(i), std::to_string(i));
  // An exception thrown by the sink, which here happens for the first file handed over, propagates
  // out of compute_state with its own type.
  EXPECT_THROW(compute_state(dir.path(), {}, ignore::IgnoreRules::load(dir.path()),
                             [](const FileState&, std::string_view) { throw std::runtime_error("full disk"); }),
               std::runtime_error);
}

TEST(StateScan, LargeTreesScanCompletelyAndTheSameEveryTime) {
  // Enough files per directory and directories overall that files travel in
  // many full and partial batches to every hashing thread.
  const testing::ScratchDir dir;
  Files tracked;
  Expected expected;
  // The tree has 40 directories of 70 files. Files whose number is divisible by 3 are untracked
  // and so New. The others are tracked, and those divisible by 7 get stale contents and so are
  // Modified. Each directory also tracks an absent "gone" file, which is Deleted. For example, f21
  // is New, f14 is Modified and f5 is unchanged.
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 70; ++f) {
      const std::string path = "d" + std::to_string(d) + "/f" + std::to_string(f);
      dir.write(path, path);
      if (f % 3 == 0) continue;  // untracked
      tracked[path] = f % 7 == 0 ? "old contents" : path;
    }
    tracked["d" + std::to_string(d) + "/gone"] = "g";
  }
  for (const auto& [path, contents] : tracked) {
    if (path.ends_with("/gone")) expected.emplace_back(path, Deleted);
  }
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 70; ++f) {
      const std::string path = "d" + std::to_string(d) + "/f" + std::to_string(f);
      if (f % 3 == 0) expected.emplace_back(path, New);
      else if (f % 7 == 0) expected.emplace_back(path, Modified);
    }
  }
  // The pairs are sorted by path, and string comparison is byte order, which is the order the scan
  // must produce; for example, d10 comes before d2.
  std::sort(expected.begin(), expected.end());
  const index::Index index = index_of(tracked);
  const WorkingState first = scan(dir.path(), index);
  EXPECT_EQ(summarize(first, dir.path()), expected);
  // Repeated scans must return an equal result, so thread scheduling may change neither the order
  // nor the contents.
  for (int run = 0; run < 3; ++run) EXPECT_EQ(scan(dir.path(), index), first);
}

TEST(StateScan, SymbolicLinksBelowTheRootAreNeverFollowed) {
  const testing::ScratchDir outside;
  outside.write("secret.txt", "s");
  const testing::ScratchDir dir;
  dir.write("real/file.txt", "r");
  dir.write("was-file.txt", "replaced by a link below");
  // link.txt points inside the tree and linked-dir points outside it. Neither is reported, and
  // secret.txt is never reached.
  fs::create_symlink(dir.path() / "real" / "file.txt", dir.path() / "link.txt");
  fs::create_symlink(outside.path(), dir.path() / "linked-dir");
  fs::remove(dir.path() / "was-file.txt");
  // A tracked regular file replaced by a relative link counts as deleted, not as the contents of
  // the link's target.
  fs::create_symlink("real/file.txt", dir.path() / "was-file.txt");
  const WorkingState state = scan(dir.path(), index_of({{"was-file.txt", "replaced by a link below"}}));
  EXPECT_EQ(summarize(state, dir.path()), (Expected{{"real/file.txt", New}, {"was-file.txt", Deleted}}));
}

TEST(StateScan, RootThatIsALinkIsFollowed) {
  const testing::ScratchDir dir;
  dir.write("project/a.txt", "a");
  fs::create_symlink(dir.path() / "project", dir.path() / "alias");
  // Only the root itself is resolved through the link, and paths are reported relative to it.
  EXPECT_EQ(summarize(scan(dir.path() / "alias", {}), dir.path() / "alias"), (Expected{{"a.txt", New}}));
}

TEST(StateScan, MissingRootReportsEveryTrackedFileDeleted) {
  const testing::ScratchDir dir;
  // A root that does not exist is treated as an empty tree, not as an error.
  const WorkingState state = scan(dir.path() / "gone", index_of({{"a", "1"}}));
  EXPECT_EQ(summarize(state, dir.path()), (Expected{{"a", Deleted}}));
}

TEST(StateScan, ProjectRootNamedLikeAnIgnoredNameScansNormally) {
  // Ignored names apply to entries below the root, never to the root itself, so target/ inside the
  // root is still skipped.
  for (const char* root_name : {"target", "node_modules", ".git", ".zelk"}) {
    const testing::ScratchDir dir;
    dir.write(fs::path(root_name) / "src" / "a.rs", "a");
    dir.write(fs::path(root_name) / "target" / "out.o", "still skipped inside");
    const fs::path root = dir.path() / root_name;
    const WorkingState state = scan(root, index_of({{"src/a.rs", "old"}}));
    EXPECT_EQ(summarize(state, root), (Expected{{"src/a.rs", Modified}})) << root_name;
  }
}

TEST(StateScan, DirectoriesHoldingAWorkspacePointerAreNotEntered) {
  const testing::ScratchDir dir;
  dir.write(".zelk-workspace", "parent = \"/p/.zelk\"\nworkspace = \"main-copy\"\n");  // the root's own: scanned
  dir.write("src/a.rs", "a");
  dir.write("workspaces/task-1/.zelk-workspace", "workspace = \"task-1\"\n");
  dir.write("workspaces/task-1/src/a.rs", "a copy being edited");
  dir.write("workspaces/task-1/tracked.txt", "t");
  dir.write("workspaces/notes.md", "n");
  const WorkingState state =
      scan(dir.path(), index_of({{"src/a.rs", "a"}, {"workspaces/task-1/tracked.txt", "t"}}));
  EXPECT_EQ(summarize(state, dir.path()), (Expected{{".zelk-workspace", New},
                                                     {"workspaces/notes.md", New},
                                                     {"workspaces/task-1/tracked.txt", Deleted}}));
}

TEST(StateScan, NamesThatAreNotUtf8AreSkippedWithANoticeNeverLossilyRecorded) {
  const testing::ScratchDir dir;
  // Three names here are not UTF-8: a file, a directory whose contents become unreachable, and a
  // file that a *.log pattern also matches.
  dir.write("bad\xff.txt", "x");
  dir.write("dir\xfe/inner.txt", "y");
  dir.write("ignored\xff.log", "z");  // matched by a pattern: skipped silently
  dir.write(".zelkignore", "*.log\n");
  dir.write("ok\u00e9.txt", "valid");
  // A literal U+FFFD is a valid name of its own and must not be confused.
  dir.write("bad\ufffd.txt", "a real file");
  // This tracked path uses the replacement character where the real directory name has an invalid
  // byte. Because the real directory is skipped, the entry is reported deleted rather than
  // matched.
  const std::string lossy_dir = "dir\ufffd/inner.txt";
  const testing::NoticeCapture notices;
  const WorkingState state = scan(dir.path(), index_of({{".zelkignore", "*.log\n"}, {lossy_dir, "y"}}));
  EXPECT_EQ(summarize(state, dir.path()),
            (Expected{{"bad\ufffd.txt", New}, {lossy_dir, Deleted}, {"ok\u00e9.txt", New}}));
  // There is one notice per skipped name, with the invalid byte written as an escape and a
  // directory shown with a trailing slash. The ignored name produces none.
  ASSERT_EQ(notices.lines.size(), 2u);
  EXPECT_THAT(notices.lines, ::testing::UnorderedElementsAre(HasSubstr("'bad\\xff.txt'"), HasSubstr("'dir\\xfe/'")));
}

TEST(StateScan, TemporaryFilesOfAtomicReplacementAreNeverRecorded) {
  // Exactly ".<name>.zelk-<16 lowercase hex>.tmp" is what a working-tree
  // replacement killed before its rename leaves; anything else is an
  // ordinary file, the store's form among them (a user's file may well be
  // named so). Untracked, a leftover is not new, unless a tree holds its
  // path (`shown`); tracked, it is the user's file whatever its name.
  const struct {
    const char* path;
    bool recorded;
  } cases[] = {
      {"..zelkignore.zelk-0123456789abcdef.tmp", false},
      {".CLAUDE.md.zelk-fedcba9876543210.tmp", false},
      {"sub/dir/.x.zelk-0000000000000000.tmp", false},
      {"notes.0123456789abcdef.tmp", true},  // the store's form, and the form of earlier builds
      {".x.zelk-0123456789abcde.tmp", true},    // 15 digits
      {".x.zelk-0123456789abcdef0.tmp", true},  // 17 digits
      {".x.zelk-0123456789ABCDEF.tmp", true},   // upper-case hex
      {".x.zelk-0123456789abcdeg.tmp", true},   // not hex
      {"..zelk-0123456789abcdef.tmp", true},    // no name between the dots
      {"x.zelk-0123456789abcdef.tmp", true},    // no leading dot
      {".x.zelk_0123456789abcdef.tmp", true},
      {".x.zelk-0123456789abcdef.TMP", true},
      {".x.zelk-0123456789abcdef.tmp.bak", true},
      {"x.tmp", true},
      {".d.zelk-0123456789abcdef.tmp/inner", true},  // a directory of that name is entered
  };
  // Each name is scanned three ways: untracked with an empty index, tracked with other contents
  // (always Modified), and untracked but shown by a tree (always New).
  for (const auto& c : cases) {
    const testing::ScratchDir dir;
    dir.write(c.path, "now");
    EXPECT_EQ(summarize(scan(dir.path(), {}), dir.path()), (c.recorded ? Expected{{c.path, New}} : Expected{}))
        << c.path;
    EXPECT_EQ(summarize(scan(dir.path(), index_of({{c.path, "before"}})), dir.path()), (Expected{{c.path, Modified}}))
        << c.path;
    // shown is the sixth argument, passed with no sink and no cache, and it marks only this case's
    // path.
    const auto shown = [&](std::string_view path) { return path == c.path; };
    EXPECT_EQ(summarize(compute_state(dir.path(), {}, ignore::IgnoreRules::load(dir.path()), {}, nullptr, shown),
                        dir.path()),
              (Expected{{c.path, New}}))
        << c.path;
  }
}

// The scan as an unprivileged user, its result as JSON.
json::Value scan_unprivileged(const fs::path& root, const index::Index& index) {
  // The scan runs as an unprivileged user, and its result comes back as compact JSON that is
  // parsed strictly.
  return json::parse_strict(
      testing::run_unprivileged([&] { return json::write_compact(scan(root, index).to_json()); }));
}

TEST(StateScan, UnreadableEntriesAreNeitherChangedNorDeleted) {
  const testing::ScratchDir dir;
  // The root stays readable and enterable by others so that the unprivileged scan can walk it.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  dir.write("open/a.txt", "a");
  dir.write("locked-dir/tracked.txt", "t");
  dir.write("locked-dir/untracked.txt", "u");
  dir.write("locked-file.txt", "l");
  dir.write("locked-untracked.txt", "l");
  // With no permissions, locked-dir cannot be listed and the two locked files cannot be read by
  // the unprivileged scan.
  fs::permissions(dir.path() / "locked-dir", fs::perms::none);
  fs::permissions(dir.path() / "locked-file.txt", fs::perms::none);
  fs::permissions(dir.path() / "locked-untracked.txt", fs::perms::none);
  const index::Index index =
      index_of({{"locked-dir/tracked.txt", "changed since?"}, {"locked-file.txt", "old"}, {"gone.txt", "g"}});
  const json::Value state = scan_unprivileged(dir.path(), index);
  // Owner access to locked-dir is restored so that its contents can be removed with the scratch
  // directory.
  fs::permissions(dir.path() / "locked-dir", fs::perms::owner_all);
  // Only gone.txt is deleted and only open/a.txt is new. Unreadable tracked entries are neither
  // modified nor deleted, unreadable untracked ones are not new, and tracked_count still counts
  // all three index entries.
  const json::Value expected = {
      {"changes",
       {{{"path", "gone.txt"}, {"status", "deleted"}, {"hash", nullptr}},
        {{"path", "open/a.txt"}, {"status", "new"}, {"hash", hash::hash_bytes("a")}}}},
      {"tracked_count", 3}};
  EXPECT_EQ(state, expected);
}

// The cache is believed exactly while a file's metadata matches it: a
// planted digest shows where the file was not read. A caller with a sink
// reads every file the cache does not show unchanged.
TEST(StateScan, CachedDigestStandsWhileTheFileMetadataMatches) {
  const testing::ScratchDir dir;
  dir.write("a.txt", "one");
  dir.write("b.txt", "two");
  const index::Index index = index_of({{"a.txt", "one"}, {"b.txt", "two"}});
  // Moving past the second in which the files were written lets their stamps be believed. A file
  // written within the scan's own second is read again.
  testing::wait_for_next_second();
  const testing::ScratchDir elsewhere;
  const fs::path cache_path = elsewhere.path() / "cache";
  const std::string planted = hash::hash_bytes("planted");
  {
    stat_cache::StatCache cache(cache_path, index.entries);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "a.txt").c_str(), &st), 0);
    // The stamp is a.txt's real metadata paired with a digest no file has, so seeing that digest
    // in the result proves the file was not read. Entry 0 is a.txt, the first one upserted.
    stat_cache::Known known{cache_file::Stamp::of(st), {}};
    std::copy(planted.begin(), planted.end(), known.digest.begin());
    cache.record_tracked(0, known);
    cache.save(cache_path);
  }
  const auto scan_cached = [&](const ContentSink& sink) {
    stat_cache::StatCache cache(cache_path, index.entries);
    return compute_state(dir.path(), index, ignore::IgnoreRules::load(dir.path()), sink, &cache);
  };
  // Without a sink, the planted digest is believed, and a.txt shows Modified with the planted
  // hash.
  EXPECT_EQ(scan_cached({}).changes, (std::vector<FileState>{{"a.txt", Modified, planted}}));
  std::atomic<int> sunk = 0;
  // With a sink, the cached digest is not used: a.txt is read, found equal to the index, and
  // nothing is sunk.
  EXPECT_TRUE(scan_cached([&](const FileState&, std::string_view) { ++sunk; }).changes.empty());
  EXPECT_EQ(sunk, 0);

  // Same size, new contents: the metadata no longer matches.
  dir.write("a.txt", "ONE");
  // summarize checks the hash against the new bytes, which shows the file was read.
  EXPECT_EQ(summarize(scan_cached({}), dir.path()), (Expected{{"a.txt", Modified}}));
}

// What a scan learns is what the next one uses: nothing changed reads as
// nothing changed, and a file rewritten within the scan's second, even to
// the same size and modification time, is read again.
TEST(StateScan, CacheRecordedByAScanKeepsEveryChangeVisible) {
  const testing::ScratchDir dir;
  dir.write("old.txt", "settled");
  dir.write("d/new.txt", "untracked");
  const index::Index index = index_of({{"old.txt", "settled"}});
  testing::wait_for_next_second();
  // The cache lives inside the tree, so .zelkignore lists it to keep writing the cache from
  // showing up as a change.
  const fs::path cache_path = dir.path() / ".zelk-cache";
  dir.write(".zelkignore", ".zelk-cache\n");
  const auto scan_cached = [&] {
    stat_cache::StatCache cache(cache_path, index.entries);
    WorkingState state = compute_state(dir.path(), index, ignore::IgnoreRules::load(dir.path()), {}, &cache);
    // Saving after each scan lets the next scan start from what this one learned.
    cache.save(cache_path);
    return summarize(state, dir.path());
  };
  const Expected untouched{{".zelkignore", New}, {"d/new.txt", New}};
  EXPECT_EQ(scan_cached(), untouched);
  EXPECT_EQ(scan_cached(), untouched);

  struct stat before {};
  ASSERT_EQ(::stat((dir.path() / "old.txt").c_str(), &before), 0);
  dir.write("old.txt", "SETTLED");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // The file keeps the same size and gets its old times back, so size and modification time alone
  // would not reveal the rewrite. The scan must still report old.txt as Modified.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "old.txt").c_str(), times, 0), 0);
  EXPECT_EQ(scan_cached(), (Expected{{".zelkignore", New}, {"d/new.txt", New}, {"old.txt", Modified}}));
  dir.write("d/new.txt", "UNTRACKED");
  // d/new.txt is untracked, so it stays New whatever it contains, and summarize checks that its
  // hash is of the new bytes.
  EXPECT_EQ(scan_cached(), (Expected{{".zelkignore", New}, {"d/new.txt", New}, {"old.txt", Modified}}));
}

// A scan that reads no file runs on few threads; the first file it must
// read starts more, possibly once the walk has queued every batch. Against
// one cache of a settled tree, each case finds exactly its changes and
// hands exactly them to the sink.
TEST(StateScan, CachedTreeFindsEveryChangeHoweverManyFilesItReads) {
  const testing::ScratchDir dir;
  Files files;
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 70; ++f) files["d" + std::to_string(d) + "/f" + std::to_string(f)] = "v" + std::to_string(f);
  }
  for (const auto& [path, contents] : files) dir.write(path, contents);
  const index::Index index = index_of(files);
  testing::wait_for_next_second();
  const testing::ScratchDir elsewhere;
  const fs::path cache_path = elsewhere.path() / "cache";
  {
    stat_cache::StatCache cache(cache_path, index.entries);
    // A first scan against a matching index records every file in the cache and finds nothing
    // changed.
    ASSERT_TRUE(compute_state(dir.path(), index, ignore::IgnoreRules::load(dir.path()), {}, &cache).changes.empty());
    cache.save(cache_path);
  }
  struct Case {
    const char* name;
    std::vector<std::string> rewritten;  // on top of the cases before
  };
  std::vector<std::string> every_file;
  for (const auto& entry : files) every_file.push_back(entry.first);
  const Case cases[] = {
      {"nothing changed", {}},
      {"one file", {"d39/f69"}},
      {"every file", every_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewrites accumulate from case to case, and the "every file" case rewrites d39/f69 again with
    // the same text.
    for (const std::string& path : c.rewritten) dir.write(path, "changed " + path);
    Expected expected;
    for (const auto& [path, contents] : files) {
      // The expected list is derived from disk, so each case lists every file rewritten so far.
      if (fsutil::read_file(dir.path() / path) != contents) expected.emplace_back(path, Modified);
    }
    for (const bool with_sink : {false, true}) {
      // Every run loads the cache saved from the settled tree, so the runs with and without a sink
      // start alike.
      stat_cache::StatCache cache(cache_path, index.entries);
      std::mutex sunk_mutex;
      Expected sunk;
      const ContentSink sink = [&](const FileState& change, std::string_view contents) {
        // Only rewritten files may reach the sink, so their contents must be the rewritten text.
        EXPECT_EQ(contents, "changed " + change.path);
        const std::lock_guard lock(sunk_mutex);
        sunk.emplace_back(change.path, change.status);
      };
      const WorkingState state =
          compute_state(dir.path(), index, ignore::IgnoreRules::load(dir.path()), with_sink ? sink : ContentSink(), &cache);
      EXPECT_EQ(summarize(state, dir.path()), expected);
      // Sink calls can arrive in any order, so they are sorted before the comparison.
      std::sort(sunk.begin(), sunk.end());
      EXPECT_EQ(sunk, with_sink ? expected : Expected{});
    }
  }
}

TEST(StateRecord, JsonFormKeepsFieldOrderAndNullHash) {
  // The record holds three changes but a tracked_count of two, and the count is written exactly as
  // given.
  const WorkingState state{{{"a", New, "h1"}, {"b", Modified, "h2"}, {"c", Deleted, std::nullopt}}, 2};
  EXPECT_EQ(json::write_compact(state.to_json()),
            R"({"changes":[{"path":"a","status":"new","hash":"h1"},{"path":"b","status":"modified","hash":"h2"},)"
            R"({"path":"c","status":"deleted","hash":null}],"tracked_count":2})");
  EXPECT_EQ(to_string(Deleted), "deleted");
}

}  // namespace
}  // namespace zelk::state
