// The record of the last clean convergence of all specs.
#include <gtest/gtest.h>

#include "core/base/time.hpp"
#include "core/store/convergence_state.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

TEST(ConvergenceState, OneKeyWithAnOffsetTimeThatReadsBackAsTheSameInstant) {
  const Timestamp whole = Timestamp::from_unix_seconds(1'700'000'000);
  // A whole-second instant prints with no fraction and with an explicit +00:00 offset rather than
  // Z.
  EXPECT_EQ(convergence_state::file_bytes(whole), "{\n  \"last_converged_at\": \"2023-11-14T22:13:20+00:00\"\n}");
  EXPECT_EQ(convergence_state::file_bytes(whole.plus_nanos(120'000'000)),
            "{\n  \"last_converged_at\": \"2023-11-14T22:13:20.120+00:00\"\n}");
  // 120 ms prints as three fraction digits, and parsing that text gives back the same instant.
  EXPECT_EQ(Timestamp::parse_rfc3339("2023-11-14T22:13:20.120+00:00"), whole.plus_nanos(120'000'000));

  const testing::ScratchDir dir;
  // save writes exactly the file_bytes text into convergence_state.json.
  convergence_state::save(dir.path(), whole);
  EXPECT_EQ(dir.read("convergence_state.json"), convergence_state::file_bytes(whole));
}

}  // namespace
}  // namespace zelk
