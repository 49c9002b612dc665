/*
 * Converts the sealing record to and from JSON and keeps it as one file in the workspace
 * directory. from_json reads all six fields strictly, then checks each id it names. load and
 * remove delegate to workspace_record and pass kWhat, which names the file in their messages. save
 * replaces the file atomically.
 */
#include "core/store/sealing_record.hpp"

#include <string_view>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/base/json_fields.hpp"
#include "core/store/layout.hpp"
#include "core/store/workspace_record.hpp"

namespace zelk::sealing_record {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWhat = "sealing record";

fs::path file_path(const fs::path& workspace_dir) { return workspace_dir / layout::kSealingRecordFile; }

const auto kFields = json::Fields(
    json::field("seal", &SealingRecord::seal),
    json::field("head", &SealingRecord::head),
    json::field("spec_head", &SealingRecord::spec_head),
    json::field("made_from", &SealingRecord::made_from),
    json::field("applied", &SealingRecord::applied),
    json::field("selective", &SealingRecord::selective));

// Every id the record names is a seal file's name: nothing else is read.
void check_id(std::string_view key, const std::optional<std::string>& id) {
  // An absent optional id passes; a present one must be a full seal id.
  if (id && !ids::is_full_seal_id(*id)) throw ZelkError::json(fmt::format("`{}` is not a seal id: {}", key, *id));
}

}  // namespace

json::Value SealingRecord::to_json() const { return kFields.write(*this); }

SealingRecord SealingRecord::from_json(const json::Value& value) {
  SealingRecord record = kFields.read(value, json::UnknownKeys::Refuse);
  // `seal` is a plain string, converted to an optional here, so it is always checked.
  check_id("seal", record.seal);
  check_id("head", record.head);
  check_id("spec_head", record.spec_head);
  check_id("made_from", record.made_from);
  return record;
}

std::optional<SealingRecord> load(const fs::path& workspace_dir) {
  return workspace_record::load<SealingRecord>(file_path(workspace_dir), kWhat);
}

void save(const fs::path& workspace_dir, const SealingRecord& record) {
  // save writes whatever record it is given; the ids are checked only when a record is read back.
  fsutil::atomic_write(file_path(workspace_dir), json::write_pretty(record.to_json()));
}

void remove(const fs::path& workspace_dir) {
  workspace_record::remove(file_path(workspace_dir), kWhat, "sealing_record.removed");
}

}  // namespace zelk::sealing_record
