/*
 * Builds the records of the context report and writes each as JSON, leaving out absent optionals
 * and empty lists through the put_* helpers. Seals, working state, diffs and specs are reduced to
 * summaries. IntegrationRisk::compute scores four counts through the RiskTerm functions.
 * compute_recommended_action then picks one next step from the dependencies, the divergence, that
 * risk and the seal nudge. narrow_to_scope rewrites an already built ContextOutput in place for a
 * file scope, using scope_matches on each path.
 */
#include "core/ops/context.hpp"

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/ids.hpp"
#include "core/base/json.hpp"
#include "core/ops/diff_output.hpp"
#include "core/ops/sealing.hpp"
#include "core/store/agent.hpp"
#include "core/store/verification.hpp"
#include "core/worktree/state.hpp"

namespace zelk::context {
namespace {

// The key is left out entirely when there are no records, rather than written as an empty array.
template <class Record>
void put_list(json::Value& out, const char* key, const std::vector<Record>& records) {
  if (!records.empty()) out[key] = json::array_of(records);
}

// An empty list leaves the key out.
void put_strings(json::Value& out, const char* key, const std::vector<std::string>& texts) {
  if (!texts.empty()) out[key] = texts;
}

// An absent record leaves the key out; a present one is written through its own to_json.
template <class Record>
void put_record(json::Value& out, const char* key, const std::optional<Record>& record) {
  if (record) out[key] = record->to_json();
}

// The term of one risk input: what it adds and the reason shown for it.
struct RiskTerm {
  // Zero means the term did not apply; compute skips such terms, so their factor never shows.
  std::uint32_t points = 0;
  std::string factor;
};

// 1 to 3 branches add 15 each (15, 30, 45); 4 or more add a flat 40.
RiskTerm diverged_term(std::uint64_t branches) {
  if (branches >= 4) return {40, fmt::format("{} diverged branches (>3)", branches)};
  if (branches >= 1)
    return {static_cast<std::uint32_t>(15 * branches), fmt::format("{} diverged branch(es)", branches)};
  return {};
}

RiskTerm agents_term(std::uint64_t agents) {
  // Fewer than 3 agents add nothing; 3 or 4 add 15; 5 or more add 30.
  if (agents >= 5) return {30, fmt::format("file touched by {} agents (>=5)", agents)};
  if (agents >= 3) return {15, fmt::format("file touched by {} agents (>=3)", agents)};
  return {};
}

RiskTerm violations_term(std::uint64_t violations) {
  // 1 to 5 violations add 5 each (at most 25); 6 or more add a flat 20.
  if (violations >= 6) return {20, fmt::format("{} scope violations (>5)", violations)};
  if (violations >= 1) {
    return {static_cast<std::uint32_t>(5 * violations), fmt::format("{} scope violation(s)", violations)};
  }
  return {};
}

RiskTerm contested_term(std::uint64_t files) {
  // Only 6 or more contested files count, for 10 points; fewer add nothing.
  if (files >= 6) return {10, fmt::format("{} contested files", files)};
  return {};
}

// Paths are kept in their original order when scope_matches accepts them.
std::vector<std::string> matching(const std::vector<std::string>& paths, const std::vector<std::string>& scope) {
  std::vector<std::string> kept;
  std::copy_if(paths.begin(), paths.end(), std::back_inserter(kept),
               [&](const std::string& path) { return scope_matches(scope, path); });
  return kept;
}

// Joins the texts with ", ", e.g. {"a","b"} gives "a, b".
std::string join(const std::vector<std::string>& texts) { return fmt::format("{}", fmt::join(texts, ", ")); }

}  // namespace

// Only ASCII capitals are lowered; other bytes of the display name stay as they are.
std::string compact_status_name(spec::SpecStatus status) {
  std::string name(spec::display_name(status));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return name;
}

TaskContext TaskContext::from_spec(const spec::Spec& record) {
  return {record.id, record.title, compact_status_name(record.status)};
}

json::Value TaskContext::to_json() const { return json::Value{{"id", id}, {"title", title}, {"status", status}}; }

WorkingStateSummary WorkingStateSummary::from_state(const state::WorkingState& state) {
  WorkingStateSummary summary;
  // Each change goes to exactly one of the three lists, keeping the state's order.
  for (const state::FileState& change : state.changes) {
    switch (change.status) {
      case state::FileStatus::New: summary.new_files.push_back(change.path); break;
      case state::FileStatus::Modified: summary.modified_files.push_back(change.path); break;
      case state::FileStatus::Deleted: summary.deleted_files.push_back(change.path); break;
    }
  }
  // clean follows the state's change list, so it is true only when there are no changes at all.
  summary.clean = state.changes.empty();
  summary.tracked_count = state.tracked_count;
  return summary;
}

json::Value WorkingStateSummary::to_json() const {
  // clean and tracked_count are always written; each file list is left out when empty.
  json::Value out{{"clean", clean}};
  put_strings(out, "new_files", new_files);
  put_strings(out, "modified_files", modified_files);
  put_strings(out, "deleted_files", deleted_files);
  out["tracked_count"] = tracked_count;
  return out;
}

json::Value VerificationSummary::to_json() const {
  json::Value out = json::Value::object();
  // Counts are written only when recorded, and linted only when true, so an empty verification
  // gives an empty object.
  json::put_if_present(out, "tests_passed", tests_passed);
  json::put_if_present(out, "tests_failed", tests_failed);
  if (linted) out["linted"] = true;
  return out;
}

SealSummary SealSummary::from_seal_with_paths(const seal::Seal& sealed, bool with_paths) {
  // The seal id is shortened, and files_changed counts change entries, not distinct paths.
  SealSummary summary{ids::short_id(sealed.id),
                      sealed.timestamp,
                      sealed.agent.id,
                      sealed.summary,
                      sealed.changes.size(),
                      sealed.spec_id,
                      sealed.status,
                      std::nullopt,
                      {}};
  const seal::Verification& checks = sealed.verification;
  // A block is made when any check was recorded. A test count of 0 still counts, since only the
  // optional's presence is tested, but linted false with no counts gives none.
  if (checks.tests_passed || checks.tests_failed || checks.linted) {
    summary.verification = VerificationSummary{checks.tests_passed, checks.tests_failed, checks.linted};
  }
  // Paths are copied in change order only on request; to_json drops the key when the list is
  // empty.
  if (with_paths) {
    for (const seal::FileChange& change : sealed.changes) summary.changed_paths.push_back(change.path);
  }
  return summary;
}

json::Value SealSummary::to_json() const {
  // The timestamp is written in RFC 3339 with an offset, spec_id only when present, and status
  // always.
  json::Value out{{"id", id},
                  {"timestamp", timestamp.to_rfc3339_offset()},
                  {"agent", agent},
                  {"summary", summary},
                  {"files_changed", files_changed}};
  json::put_if_present(out, "spec_id", spec_id);
  out["status"] = seal::to_string(status);
  put_record(out, "verification", verification);
  put_strings(out, "changed_paths", changed_paths);
  return out;
}

json::Value FileDiffSummary::to_json() const {
  return json::Value{{"path", path},
                     {"change_type", seal::to_string(change_type)},
                     {"additions", additions},
                     {"deletions", deletions}};
}

DiffSummary DiffSummary::from_diff(const diff::DiffOutput& diff) {
  // The totals are taken from the diff as given rather than summed from its files here.
  DiffSummary summary{diff.files_changed, diff.total_additions, diff.total_deletions, {}};
  for (const diff::FileDiff& file : diff.files) {
    summary.files.push_back({file.path, file.change_type, file.additions, file.deletions});
  }
  return summary;
}

json::Value DiffSummary::to_json() const {
  return json::Value{{"files_changed", files_changed},
                     {"total_additions", total_additions},
                     {"total_deletions", total_deletions},
                     {"files", json::array_of(files)}};
}

SealNudge SealNudge::for_project(std::uint64_t count) {
  // Three wordings of one nudge: for the whole project, for a spec's files, or for an agent's
  // scope. Each carries the same count.
  return {count, fmt::format("{} file(s) changed since last seal — consider checkpointing with seal()", count)};
}

SealNudge SealNudge::for_spec(std::uint64_t count) {
  return {count, fmt::format("{} spec-relevant file(s) changed since last seal — consider checkpointing", count)};
}

SealNudge SealNudge::for_agent(std::uint64_t count) {
  return {count, fmt::format("{} file(s) in your scope changed since last seal — consider checkpointing", count)};
}

json::Value SealNudge::to_json() const {
  return json::Value{{"unsealed_file_count", unsealed_file_count}, {"message", message}};
}

DepStatus DepStatus::from_spec(std::string spec_id, spec::SpecStatus status) {
  // resolved is true only for Complete. status keeps spec::to_string's form, not the lowered
  // display name used elsewhere.
  return {std::move(spec_id), std::string(spec::to_string(status)), status == spec::SpecStatus::Complete};
}

// A missing dependency is reported as "not-found" and unresolved, so compute_recommended_action
// treats it as blocking.
DepStatus DepStatus::not_found(std::string spec_id) { return {std::move(spec_id), "not-found", false}; }

json::Value DepStatus::to_json() const {
  return json::Value{{"spec_id", spec_id}, {"status", status}, {"resolved", resolved}};
}

json::Value SpecProgress::to_json() const {
  json::Value out{{"total_seals", total_seals},
                  {"current_status", spec::to_string(current_status)},
                  {"agents_involved", agents_involved}};
  // latest_seal_at is left out when absent; the other keys are always written.
  if (latest_seal_at) out["latest_seal_at"] = latest_seal_at->to_rfc3339_offset();
  return out;
}

DivergedBranchWarning DivergedBranchWarning::for_branch(std::string spec_id, std::string tip_seal,
                                                        std::uint64_t seal_count, std::vector<std::string> agents) {
  // The recommendation is formatted before spec_id and agents are moved into the result, since
  // formatting after the move would read moved-from values. Example: spec "auth", 2 seals by
  // {"a","b"} gives "Run converge() to merge spec 'auth' (2 seal(s) by a, b) into the main
  // branch".
  std::string recommendation = fmt::format("Run converge() to merge spec '{}' ({} seal(s) by {}) into the main branch",
                                           spec_id, seal_count, join(agents));
  return {std::move(spec_id), std::move(tip_seal), seal_count, std::move(agents), std::move(recommendation)};
}

json::Value DivergedBranchWarning::to_json() const {
  return json::Value{{"spec_id", spec_id},
                     {"tip_seal", tip_seal},
                     {"seal_count", seal_count},
                     {"agents", agents},
                     {"recommendation", recommendation}};
}

FileScopeViolation FileScopeViolation::from_warning(const seal::Seal& sealed,
                                                    const sealing::FileScopeWarning& warning) {
  // The seal id is shortened; the files and scope are copied from the warning.
  return {ids::short_id(sealed.id), sealed.agent.id, warning.spec_id, warning.out_of_scope_files,
          warning.declared_scope};
}

json::Value FileScopeViolation::to_json() const {
  return json::Value{{"seal_id", seal_id},
                     {"agent_id", agent_id},
                     {"spec_id", spec_id},
                     {"out_of_scope_files", out_of_scope_files},
                     {"declared_scope", declared_scope}};
}

IntegrationRisk IntegrationRisk::compute(std::uint64_t diverged_branches, std::uint64_t agents_on_one_file,
                                         std::uint64_t scope_violations, std::uint64_t contested_files) {
  IntegrationRisk risk;
  std::uint32_t sum = 0;
  for (const RiskTerm& term : {diverged_term(diverged_branches), agents_term(agents_on_one_file),
                               violations_term(scope_violations), contested_term(contested_files)}) {
    // Terms that add nothing are skipped, so factors lists only the inputs that contributed, in
    // input order.
    if (term.points == 0) continue;
    sum += term.points;
    risk.factors.push_back(term.factor);
  }
  // The level uses the uncapped sum. Example: 2 diverged branches (30), 5 agents on one file (30)
  // and 1 violation (5) make 65, which is high.
  risk.level = sum == 0 ? "low" : sum < 50 ? "medium" : "high";
  // The largest possible sum, 40+30+25+10 = 105, is shown as 100.
  risk.score = std::min<std::uint32_t>(sum, 100);
  return risk;
}

json::Value IntegrationRisk::to_json() const {
  return json::Value{{"level", level}, {"factors", factors}, {"score", score}};
}

SessionSummary SessionSummary::of(const std::vector<seal::Seal>& seals, std::uint64_t spec_count) {
  // These sets view the seals' own strings; only their sizes leave this function.
  std::set<std::string_view> agents;
  std::set<std::string_view> paths;
  std::uint64_t counted = 0;
  for (const seal::Seal& sealed : seals) {
    // Seals of the bridge agent are left out of every count, the seal total included.
    if (sealed.agent.id == agent::kBridgeAgent) continue;
    ++counted;
    agents.insert(sealed.agent.id);
    for (const seal::FileChange& change : sealed.changes) paths.insert(change.path);
  }
  // files_changed counts distinct paths across the counted seals, not change entries; spec_count
  // is taken as given.
  return {fmt::format("{} spec(s) complete — {} seal(s) by {} agent(s)", spec_count, counted, agents.size()),
          counted,
          agents.size(),
          spec_count,
          paths.size(),
          "All specs complete. Run `zelk summary` for the full report and suggested commit message."};
}

json::Value SessionSummary::to_json() const {
  return json::Value{{"headline", headline},           {"total_seals", total_seals},
                     {"agent_count", agent_count},     {"specs_completed", specs_completed},
                     {"files_changed", files_changed}, {"message", message}};
}

json::Value RecommendedAction::to_json() const {
  return json::Value{{"action", action}, {"message", message}, {"priority", priority}};
}

std::optional<RecommendedAction> compute_recommended_action(const std::vector<DepStatus>& dependencies,
                                                            std::uint64_t diverged_branches,
                                                            const IntegrationRisk& risk,
                                                            const std::optional<SealNudge>& nudge, bool all_complete) {
  std::vector<std::string> unresolved;
  // Every unresolved dependency is listed, "not-found" ones included.
  for (const DepStatus& dependency : dependencies) {
    if (!dependency.resolved) unresolved.push_back(dependency.spec_id);
  }
  // The checks run in a fixed priority order: blocked dependencies, then divergence, then high
  // risk, then the seal nudge, then finishing. The first match wins.
  if (!unresolved.empty()) {
    return RecommendedAction{"wait_for_dependency",
                             fmt::format("Blocked by incomplete {}: {} — coordinate with the owning agent or wait for "
                                         "completion",
                                         unresolved.size() == 1 ? "dependency" : "dependencies", join(unresolved)),
                             "high"};
  }
  if (diverged_branches > 0) {
    return RecommendedAction{
        "converge",
        fmt::format("{} diverged branch(es) detected — run `zelk converge-all` to merge before continuing",
                    diverged_branches),
        "high"};
  }
  // The comparison uses the level string that IntegrationRisk::compute sets.
  if (risk.level == "high") {
    return RecommendedAction{"review_risk",
                             fmt::format("Integration risk is high (score {}) — review file_contention and "
                                         "diverged_branches before starting new work",
                                         risk.score),
                             "medium"};
  }
  // With no nudge and work still open there is no recommendation; with everything complete the
  // step is to finish.
  if (!nudge) {
    if (!all_complete) return std::nullopt;
    return RecommendedAction{"finish", "All specs complete — run `zelk summary` or `zelk finish` to wrap up", "low"};
  }
  // A pending nudge gives a seal step even when all specs are complete.
  return RecommendedAction{
      "seal",
      fmt::format("{} file(s) changed since last seal — checkpoint your work with seal()", nudge->unsealed_file_count),
      "medium"};
}

std::optional<ChainIntegritySummary> ChainIntegritySummary::from_verification(
    const verification::ChainVerification& chain) {
  // Nothing is reported when no seal was verified and none failed; failures are then carried as a
  // count only.
  if (chain.verified == 0 && chain.failures.empty()) return std::nullopt;
  return ChainIntegritySummary{chain.valid, chain.total_seals, chain.verified, chain.unsecured, chain.failures.size()};
}

json::Value ChainIntegritySummary::to_json() const {
  return json::Value{{"valid", valid},
                     {"total_seals", total_seals},
                     {"verified", verified},
                     {"unsecured", unsecured},
                     {"failures", failures}};
}

UnclaimedSpec UnclaimedSpec::from_spec(const spec::Spec& record) { return {record.id, record.title}; }

json::Value UnclaimedSpec::to_json() const { return json::Value{{"id", id}, {"title", title}}; }

DependencyContext DependencyContext::from_spec(const spec::Spec& record) {
  // A spec without a workspace is shown as "global".
  return {record.id, record.title, compact_status_name(record.status), record.workspace.value_or("global")};
}

json::Value DependencyContext::to_json() const {
  return json::Value{{"id", id}, {"title", title}, {"status", status}, {"workspace", workspace}};
}

json::Value ContextOutput::to_json() const {
  // zelk_version, working_state, recent_seals (even empty), file_scope, tracked_files and
  // available_operations are always written. Every other key appears only when present, non-empty
  // or true. integration_risk appears only when its reported() says so.
  json::Value out{{"zelk_version", kContextVersion}};
  put_record(out, "task", task);
  json::put_if_present(out, "workspace", workspace);
  put_record(out, "active_spec", active_spec);
  put_list(out, "all_specs", all_specs);
  out["working_state"] = working_state.to_json();
  out["recent_seals"] = json::array_of(recent_seals);
  put_record(out, "pending_changes", pending_changes);
  put_record(out, "seal_nudge", seal_nudge);
  out["file_scope"] = file_scope;
  out["tracked_files"] = tracked_files;
  put_list(out, "dependency_status", dependency_status);
  put_record(out, "spec_progress", spec_progress);
  put_list(out, "agent_activity", agent_activity);
  put_list(out, "diverged_branches", diverged_branches);
  if (convergence_recommended) out["convergence_recommended"] = true;
  put_list(out, "file_scope_violations", file_scope_violations);
  put_list(out, "file_contention", file_contention);
  if (integration_risk.reported()) out["integration_risk"] = integration_risk.to_json();
  if (session_complete) out["session_complete"] = true;
  put_record(out, "session_summary", session_summary);
  put_record(out, "recommended_action", recommended_action);
  put_record(out, "chain_integrity", chain_integrity);
  put_strings(out, "stale_specs", stale_specs);
  put_list(out, "unclaimed_specs", unclaimed_specs);
  put_list(out, "dependencies", dependencies);
  out["available_operations"] = available_operations;
  return out;
}

const std::vector<std::string>& available_operations() {
  // This function-local static is built once, on the first call, and every call returns a
  // reference to the same list.
  static const std::vector<std::string> operations{
      "state()",
      "seal(summary, agent_id?, spec_id?, status?, allow_empty?)",
      "log(limit?)",
      "diff()",
      "diff_seals(from_id, to_id)",
      "diff_seal(seal_id)",
      "get_seal(seal_id)",
      "restore(seal_id)",
      "context(spec?, seal_limit?, status?, agent?)",
      "add_spec(id, title, description?)",
      "update_spec(id, status?, depends_on?, file_scope?)",
      "list_specs()",
      "converge(left_spec, right_spec)",
      "apply_convergence(report, resolutions?)",
      "push(remote?)",
      "pull(remote?)",
      "remote_init(path)",
      "remote_add(name, path)",
      "remote_status(remote?)",
      "bridge_import(git_ref?)",
      "bridge_export(branch?)",
      "bridge_status()",
      "verify_chain(use_convergence_key?)",
      "verify_seal(seal_id, use_convergence_key?)",
  };
  return operations;
}

std::string stale_spec_text(std::string_view spec_id, std::uint64_t seconds_inactive) {
  // Integer division rounds down: 5400 seconds gives "1h", 3599 gives "59m", and anything under 60
  // gives "0m".
  if (seconds_inactive >= 3600) return fmt::format("spec '{}' inactive for {}h", spec_id, seconds_inactive / 3600);
  return fmt::format("spec '{}' inactive for {}m", spec_id, seconds_inactive / 60);
}

bool scope_matches(const std::vector<std::string>& scope, std::string_view path) {
  return std::any_of(scope.begin(), scope.end(), [&](const std::string& entry) {
    // An entry matches its exact path, or it is a directory prefix when it ends in '/'. Example:
    // "src/" matches "src/a.c" but neither "src" nor "srcx/a.c"; "src" matches only "src".
    return entry == path || (entry.ends_with('/') && path.starts_with(entry));
  });
}

void narrow_to_scope(ContextOutput& document, const std::vector<std::string>& scope, ScopeKind kind) {
  WorkingStateSummary& working = document.working_state;
  working.new_files = matching(working.new_files, scope);
  working.modified_files = matching(working.modified_files, scope);
  working.deleted_files = matching(working.deleted_files, scope);
  // clean is recomputed from the filtered lists; tracked_count is left as it was.
  const std::uint64_t left = working.changed_count();
  working.clean = left == 0;

  // The pointer gives in-place access to the optional's value; with no pending diff this step is
  // skipped.
  if (DiffSummary* pending = document.pending_changes ? &*document.pending_changes : nullptr) {
    std::erase_if(pending->files, [&](const FileDiffSummary& file) { return !scope_matches(scope, file.path); });
    // The counts and totals are recomputed from the kept files, so they agree with the narrowed
    // list.
    pending->files_changed = pending->files.size();
    pending->total_additions = 0;
    pending->total_deletions = 0;
    for (const FileDiffSummary& file : pending->files) {
      pending->total_additions += file.additions;
      pending->total_deletions += file.deletions;
    }
  }

  // The earlier nudge is always dropped. A new one is made only when changes remain in scope, with
  // the spec wording for ScopeKind::Spec and the agent wording otherwise.
  document.seal_nudge.reset();
  if (left > 0) document.seal_nudge = kind == ScopeKind::Spec ? SealNudge::for_spec(left) : SealNudge::for_agent(left);
}

}  // namespace zelk::context
