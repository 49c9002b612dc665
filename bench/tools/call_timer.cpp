// The measurements that the benchmarks of calls as Python makes them take
// outside the interpreter, and the histories those benchmarks read:
//
//   zelk_call_timer core <project> <call> <runs>
//       times a Repository call the way the module's method runs it, without
//       converting its result: the core's own time. Calls: log, log_all,
//       log10 (what log(limit=10) runs: the newest ten seals, the rest of
//       the chain checked), state, diff, seal (the session seal of every
//       change), pressure (the storage-pressure check a full seal runs after
//       it releases the lock), converge (the two-spec analysis of the specs
//       "left" and "right"), converge_all (every spec converged and
//       applied), converge_all_dry (the same, not applied),
//       diverged_branches, status, context (the whole project's, ten
//       seals), push (to the remote "origin"), gc_dry_run, gc (collection), restore (the seal that the
//       head of spec "a" or of spec "b" names, whichever HEAD does not name:
//       run after run, the tree moves between the two), seal_for:<spec> (the
//       seal of every change for spec <spec> by the agent of the seal its
//       head names, who goes on with it). One untimed state() comes first.
//   zelk_call_timer run <runs> <program> <arguments...>
//       times a whole process (git, or an interpreter) started from this
//       small one: a child forked from a large interpreter would pay for
//       copying its page tables and be charged its resident set. Fails
//       unless the program exits with 0.
//   zelk_call_timer history <project> <seals> <spec heads> <changes>
//       initializes <project> and writes a chain of <seals> seals into it,
//       with <spec heads> spec heads spread evenly along it. <changes> is
//       "one": each seal changes one of 500 files to new contents, as agents
//       seal; or "none": every seal keeps the same empty tree, a history
//       that adds no object, so that the store's size can be set on its own.
//   zelk_call_timer git-history <directory> <commits> [one|none]
//       the git peer of a history: <commits> commits, one changed file each
//       ("one", the default) or each of the empty tree ("none"), in one
//       `git fast-import` run.
//   zelk_call_timer objects <project> <count>
//       adds <count> objects of about 1 KiB to the store of <project>.
//   zelk_call_timer gc-history <project> <seals>
//       initializes <project> and writes a chain of <seals> seals over a
//       tree of 1,000 files in 20 directories: the first seal adds them
//       all, each later one changes 7 of them in turn.
//   zelk_call_timer git-gc-history <directory> <commits>
//       the git peer of a gc history: the same files and contents as
//       <commits> commits in one `git fast-import` run.
//
// `core` and `run` print one line per run: its wall time in milliseconds
// and, for `run`, the process's peak resident set in MiB.
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench/fast_import.hpp"
#include "bench/history_writer.hpp"
#include "bench/measure.hpp"
#include "core/ops/diff_output.hpp"
#include "core/ops/gc.hpp"
#include "core/ops/sealing.hpp"
#include "core/base/fsutil.hpp"
#include "core/repo/context.hpp"
#include "core/repo/converge.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/converge_all.hpp"
#include "core/repo/diff.hpp"
#include "core/repo/gc.hpp"
#include "core/repo/history.hpp"
#include "core/repo/remote.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/restore.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/status.hpp"
#include "core/repo/storage.hpp"
#include "core/store/layout.hpp"
#include "core/store/spec.hpp"
#include "core/store/index.hpp"
#include "core/store/seal.hpp"

namespace {

namespace seal = zelk::seal;

constexpr int kHistoryFiles = 500;

std::string history_path(int seal) { return fmt::format("src/file{}.txt", seal % kHistoryFiles); }
std::string history_content(int seal) { return fmt::format("content {}\n", seal); }

void write_history(const zelk::Repository& repo, int seals, int spec_heads, bool changes) {
  zelk::bench::HistoryWriter writer(repo);
  zelk::index::Index index;
  std::vector<std::string> ids;
  for (int i = 0; i < seals; ++i) {
    std::vector<seal::FileChange> changed;
    if (changes) {
      const std::string content = history_content(i);
      const std::string id = writer.object(content);
      index.upsert(history_path(i), id, content.size());
      changed.push_back({history_path(i), seal::ChangeType::Modified, std::nullopt, id});
    }
    ids.push_back(writer.seal(index, std::move(changed), fmt::format("seal {}", i)));
  }
  for (int h = 0; h < spec_heads; ++h) {
    zelk::specs::write_spec_head(repo, fmt::format("spec{}", h),
                                 ids[static_cast<std::size_t>((h + 1) * seals / spec_heads - 1)]);
  }
}

bool write_git_history(const std::string& directory, int commits, bool changes) {
  if (zelk::bench::run_git({"init", "-q", "-b", "main", directory}).exit_status != 0) return false;
  zelk::bench::FastImport import(directory);
  for (int i = 0; i < commits; ++i) {
    std::vector<std::pair<std::string, std::string>> files;
    if (changes) files.emplace_back(history_path(i), history_content(i));
    import.commit(fmt::format("seal {}", i), 1'700'000'000 + i, files);
  }
  return import.finish();
}

constexpr int kGcFiles = 1000;
constexpr int kGcDirectories = 20;
constexpr int kGcChangesPerSeal = 7;

std::string gc_path(int file) { return fmt::format("d{}/f{}.txt", file % kGcDirectories, file); }
std::string gc_content(int file, int seal) { return fmt::format("file {} as seal {} left it\n", file, seal); }

// The files seal `seal` of a gc history writes: all of them first, then
// kGcChangesPerSeal in turn.
std::vector<int> gc_changed_files(int seal) {
  std::vector<int> files;
  const int count = seal == 0 ? kGcFiles : kGcChangesPerSeal;
  for (int k = 0; k < count; ++k) files.push_back(seal == 0 ? k : ((seal - 1) * kGcChangesPerSeal + k) % kGcFiles);
  return files;
}

void write_gc_history(const zelk::Repository& repo, int seals) {
  zelk::bench::HistoryWriter writer(repo);
  zelk::index::Index index;
  for (int s = 0; s < seals; ++s) {
    std::vector<seal::FileChange> changed;
    for (const int file : gc_changed_files(s)) {
      const std::string content = gc_content(file, s);
      const std::string id = writer.object(content);
      const auto before = index.entries.find(gc_path(file));
      std::optional<std::string> old_id;
      if (before != index.entries.end()) old_id = before->second.hash;
      changed.push_back({gc_path(file), old_id ? seal::ChangeType::Modified : seal::ChangeType::Added, old_id, id});
      index.upsert(gc_path(file), id, content.size());
    }
    writer.seal(index, std::move(changed), fmt::format("seal {}", s));
  }
}

bool write_git_gc_history(const std::string& directory, int commits) {
  if (zelk::bench::run_git({"init", "-q", "-b", "main", directory}).exit_status != 0) return false;
  zelk::bench::FastImport import(directory);
  for (int c = 0; c < commits; ++c) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const int file : gc_changed_files(c)) files.emplace_back(gc_path(file), gc_content(file, c));
    import.commit(fmt::format("seal {}", c), 1'700'000'000 + c, files);
  }
  return import.finish();
}

void write_objects(const zelk::Repository& repo, int count) {
  const zelk::bench::HistoryWriter writer(repo);
  for (int i = 0; i < count; ++i) {
    std::string content;
    for (int line = 0; content.size() < 1024; ++line) content += fmt::format("padding object {} line {}\n", i, line);
    writer.object(content);
  }
}

seal::FileChange changed_file(const zelk::index::Entries::value_type& entry) {
  return {entry.first, seal::ChangeType::Modified, entry.second.hash, entry.second.hash};
}

// Specs on the main line with their seals, in sealing order.
using SealedBy = std::map<std::string, std::vector<std::string>>;

SealedBy write_main_line(const zelk::Repository& repo, const seal::Seal& first, int seals, int specs) {
  const zelk::index::Index index = repo.load_index();
  const std::vector<zelk::index::Entries::value_type> files(index.entries.begin(), index.entries.end());
  zelk::bench::HistoryWriter writer(repo, first.id);
  SealedBy sealed_by;
  for (int i = 1; i < seals; ++i) {
    std::optional<std::string> spec_id;
    if (i % 5 != 0) spec_id = fmt::format("spec-{}", i % specs);
    const std::size_t n = files.size();
    const std::string id =
        writer.seal_on_tree(first.tree, {fmt::format("agent-{}", i % 8), seal::AgentType::Agent}, spec_id,
                            {changed_file(files[(i * 7) % n]), changed_file(files[(i * 13 + 1) % n])},
                            fmt::format("work {}", i));
    if (spec_id) sealed_by[*spec_id].push_back(id);
  }
  return sealed_by;
}

void write_reports_project(const std::string& project, int seals, int specs) {
  const std::unique_ptr<zelk::Repository> repo = zelk::Repository::init(project);
  const seal::Seal first =
      zelk::sealing::seal_session(*repo, {{"importer", seal::AgentType::Agent}, "import", std::nullopt, seal::TaskStatus::Complete,
                          {}, false},
                         std::nullopt)
          .seal;
  for (int s = 0; s < specs; ++s) {
    const std::string id = fmt::format("spec-{}", s);
    zelk::specs::add_spec(*repo, zelk::spec::Spec::with_slug(id, id, fmt::format("Feature {}", s), ""));
  }
  SealedBy sealed_by = write_main_line(*repo, first, seals, specs);
  const std::optional<std::string> main_head = repo->read_head();
  for (auto& [spec_id, ids] : sealed_by) {
    if (std::stoi(spec_id.substr(5)) % 5 == 0) {
      zelk::bench::HistoryWriter branch(*repo, ids.back());
      for (int b = 0; b < 2; ++b) {
        ids.push_back(branch.seal_on_tree(first.tree, {"agent-branch", seal::AgentType::Agent}, spec_id, {},
                                          fmt::format("branch work {}", b)));
      }
    }
    zelk::specs::write_spec_head(*repo, spec_id, ids.back());
    zelk::spec::Spec record = zelk::specs::load_spec(*repo, spec_id);
    record.sealed_by = ids;
    record.status = zelk::spec::SpecStatus::InProgress;
    zelk::specs::save_spec(*repo, record);
  }
  zelk::fsutil::atomic_write(repo->workspace_dir() / zelk::layout::kHeadFile, *main_head);
}

// Of the seals the heads of specs "a" and "b" name, the one HEAD does not.
std::string other_of_two_seals(const zelk::Repository& repo) {
  const std::optional<std::string> a = zelk::specs::read_spec_head(repo, "a");
  const std::optional<std::string> b = zelk::specs::read_spec_head(repo, "b");
  if (!a || !b) throw std::runtime_error("restore needs seals made for specs \"a\" and \"b\"");
  return repo.read_head() == a ? *b : *a;
}

using Call = std::function<void(const zelk::Repository&)>;

const std::map<std::string, Call>& calls() {
  static const std::map<std::string, Call> table = {
      {"log", [](const zelk::Repository& r) { zelk::history::log(r); }},
      {"log_all", [](const zelk::Repository& r) { zelk::history::log_all(r); }},
      {"log10", [](const zelk::Repository& r) { zelk::history::log(r, 10); }},
      {"state", [](const zelk::Repository& r) { r.state(); }},
      {"status", [](const zelk::Repository& r) { zelk::status::report(r); }},
      {"context",
       [](const zelk::Repository& r) {
         zelk::context::report(r, zelk::context::ContextScope::all(), 10, zelk::context::ContextFilter{});
       }},
      {"gc_dry_run", [](const zelk::Repository& r) { zelk::gc::gc_dry_run(r); }},
      {"gc", [](const zelk::Repository& r) { zelk::gc::collect_garbage(r); }},
      {"diff", [](const zelk::Repository& r) { zelk::diff::diff(r); }},
      {"restore", [](const zelk::Repository& r) { zelk::restore::restore(r, other_of_two_seals(r)); }},
      {"seal",
       [](const zelk::Repository& r) {
         zelk::sealing::seal_session(r, {{"bench", seal::AgentType::Agent}, "work", std::nullopt, seal::TaskStatus::Complete, {}, false},
                        std::nullopt);
       }},
      {"converge", [](const zelk::Repository& r) { zelk::converge::converge(r, "left", "right"); }},
      {"converge_all",
       [](const zelk::Repository& r) {
         zelk::converge::converge_all(r, zelk::eligibility::ConflictStrategy::Escalate, true);
       }},
      {"converge_all_dry",
       [](const zelk::Repository& r) {
         zelk::converge::converge_all(r, zelk::eligibility::ConflictStrategy::Escalate, false);
       }},
      {"diverged_branches", [](const zelk::Repository& r) { zelk::branches::diverged_branches(r); }},
      {"push", [](const zelk::Repository& r) { zelk::remote::push(r, "origin"); }},
      // Below the warning threshold, as in the benchmarks, no event is
      // written, so the seal named does not matter.
      {"pressure",
       [](const zelk::Repository& r) {
         const seal::Seal sealed;
         zelk::storage::check_storage_pressure(r, sealed);
       }},
  };
  return table;
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The call `name` names: one of calls(), or "seal_for:<spec>".
std::optional<Call> find_call(const std::string& name) {
  constexpr std::string_view kSealFor = "seal_for:";
  if (name.starts_with(kSealFor)) {
    return [spec = name.substr(kSealFor.size())](const zelk::Repository& r) {
      const std::optional<std::string> head = zelk::specs::read_spec_head(r, spec);
      if (!head) throw std::runtime_error("seal_for needs a spec that has sealed");
      const seal::AgentIdentity agent = r.load_seal(*head).agent;
      zelk::sealing::seal_session(r, {agent, "work", spec, seal::TaskStatus::InProgress, {}, false}, std::nullopt);
    };
  }
  const auto call = calls().find(name);
  if (call == calls().end()) return std::nullopt;
  return call->second;
}

int time_call(const std::string& project, const std::string& name, int runs) {
  const std::optional<Call> call = find_call(name);
  if (!call) {
    std::fprintf(stderr, "zelk_call_timer: unknown call '%s'\n", name.c_str());
    return 2;
  }
  const std::unique_ptr<zelk::Repository> repo = zelk::Repository::open(project);
  // The interpreter that makes the call has made others before it: the
  // libraries the core opens on first use are open, the scan's path warm.
  repo->state();
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    (*call)(*repo);
    std::printf("%.3f\n", elapsed_ms(start));
  }
  return 0;
}

int time_process(int runs, const std::vector<std::string>& argv) {
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const zelk::bench::ProcessRun run = zelk::bench::run_process(argv);
    const double took = elapsed_ms(start);
    if (run.exit_status != 0) {
      std::fprintf(stderr, "zelk_call_timer: %s exited with %d\n", argv[0].c_str(), run.exit_status);
      return 1;
    }
    std::printf("%.3f %.1f\n", took, run.peak_mib);
  }
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: zelk_call_timer core <project> <call> <runs>\n"
               "       zelk_call_timer run <runs> <program> <arguments...>\n"
               "       zelk_call_timer history <project> <seals> <spec heads> one|none\n"
               "       zelk_call_timer git-history <directory> <commits> [one|none]\n"
               "       zelk_call_timer objects <project> <count>\n"
               "       zelk_call_timer reports <project> <seals> <specs>\n"
               "       zelk_call_timer gc-history <project> <seals>\n"
               "       zelk_call_timer git-gc-history <directory> <commits>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 4 && args[0] == "core") return time_call(args[1], args[2], std::stoi(args[3]));
    if (args.size() >= 3 && args[0] == "run") {
      return time_process(std::stoi(args[1]), std::vector<std::string>(args.begin() + 2, args.end()));
    }
    if (args.size() == 5 && args[0] == "history" && (args[4] == "one" || args[4] == "none")) {
      write_history(*zelk::Repository::init(args[1]), std::stoi(args[2]), std::stoi(args[3]), args[4] == "one");
      return 0;
    }
    if ((args.size() == 3 || (args.size() == 4 && (args[3] == "one" || args[3] == "none"))) &&
        args[0] == "git-history") {
      return write_git_history(args[1], std::stoi(args[2]), args.size() == 3 || args[3] == "one") ? 0 : 1;
    }
    if (args.size() == 4 && args[0] == "reports") {
      write_reports_project(args[1], std::stoi(args[2]), std::stoi(args[3]));
      return 0;
    }
    if (args.size() == 3 && args[0] == "gc-history") {
      write_gc_history(*zelk::Repository::init(args[1]), std::stoi(args[2]));
      return 0;
    }
    if (args.size() == 3 && args[0] == "git-gc-history") return write_git_gc_history(args[1], std::stoi(args[2])) ? 0 : 1;
    if (args.size() == 3 && args[0] == "objects") {
      write_objects(*zelk::Repository::open(args[1]), std::stoi(args[2]));
      return 0;
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "zelk_call_timer: %s\n", failure.what());
    return 1;
  }
  return usage();
}
