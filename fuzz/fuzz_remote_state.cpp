// The remote and bridge bookkeeping files: `config.json`, `sync.json` and
// `bridge.json` in `.zelk`; the first byte picks the record.
#include "core/store/remote_state.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  namespace remote_state = zelk::remote_state;
  const std::string_view text = zelk::fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: zelk::fuzz::check_json_record<remote_state::RemoteConfig>(text); break;
    case 1: zelk::fuzz::check_json_record<remote_state::SyncState>(text); break;
    default: zelk::fuzz::check_json_record<remote_state::BridgeState>(text); break;
  }
  return 0;
}
