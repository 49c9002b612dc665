// The records of directory remotes and the pure rules of synchronization:
// what push, pull and remote status report, how a spec changed on both
// sides of a remote becomes one record, and which way a head may move. The
// repository operations (core/repo/remote.cpp) do the reading and writing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/store/spec.hpp"

namespace zelk::remote {

// Two values of one spec field that a synchronization could not reconcile:
// the spec merge reconciles every field, so only a spec head whose two
// sides have diverged is reported this way (`field` "head").
struct SpecMergeConflict {
  std::string spec_id;
  std::string field;
  std::string local_value;
  std::string remote_value;
  std::string resolution;

  bool operator==(const SpecMergeConflict&) const = default;
  json::Value to_json() const;
};

// `spec_conflicts` is left out of the JSON form when empty.
struct PushResult {
  std::string remote;
  std::uint64_t objects_pushed = 0;
  std::uint64_t seals_pushed = 0;
  std::uint64_t specs_pushed = 0;
  bool head_updated = false;
  std::vector<SpecMergeConflict> spec_conflicts;

  json::Value to_json() const;
};

struct PullResult {
  std::string remote;
  std::uint64_t objects_pulled = 0;
  std::uint64_t seals_pulled = 0;
  std::uint64_t specs_pulled = 0;
  bool head_updated = false;
  std::vector<SpecMergeConflict> spec_conflicts;

  json::Value to_json() const;
};

// Absent heads are written as null: every key is always there.
struct RemoteStatus {
  std::string name;
  std::string path;
  std::optional<std::string> local_head;
  std::optional<std::string> remote_head;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;

  json::Value to_json() const;
};

// The record a spec becomes when `source` flows into `destination` (same
// spec, one on each side): the destination keeps its identity, states and
// present optionals; title and description come from the strictly newer
// side; the status is the further one (blocked wins); lists are the
// destination's followed by the source's items it lacks; creation takes the
// earlier time, update and activity the later.
spec::Spec merge_spec(const spec::Spec& source, const spec::Spec& destination);

// Where a destination head stands against the source head that is sent to
// it. Ancestry is asked only when both are present and differ.
enum class HeadRelation {
  SourceEmpty,       // nothing to send
  DestinationEmpty,  // the source head is simply taken
  Same,
  SourceAhead,       // the destination is an ancestor of the source: fast-forward
  DestinationAhead,  // the source is an ancestor of the destination
  Diverged,
};

// Whether `wanted` is `from` or one of its ancestors, in the store that
// holds `from`'s chain.
using ChainHas = std::function<bool(std::string_view from, std::string_view wanted)>;

// The relation of `destination` to `source`. `in_source_store` is asked
// whether the destination is on the source's chain, then
// `in_destination_store` whether the source is on the destination's.
HeadRelation relate_heads(const std::optional<std::string>& source, const std::optional<std::string>& destination,
                          const ChainHas& in_source_store, const ChainHas& in_destination_store);

// The resolution of a spec head left where it was because the two sides
// have diverged.
inline constexpr std::string_view kDivergedHeadResolution =
    "not moved: histories diverged \u2014 use convergence to reconcile";

}  // namespace zelk::remote
