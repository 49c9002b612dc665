#include "core/store/seal_links.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/store/spec.hpp"
#include "tests/core/expect_error.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');
const std::string kD(64, 'd');

TEST(SealLinks, ARecordsLinksAreReadByWhatTheyMean) {
  spec::Spec record = spec::Spec::with_slug("s", "s", "s", "");
  record.sealed_by = {kA, kB};
  // A merge of the spec's own tip; an entry of an earlier build naming a
  // head outside the list, which was made from it; a made-from link; and
  // links an older build let in that name no seal, which link nothing.
  record.taken_in = {{kB, kA}, {kA, kC}, {"../x", kA}};
  record.made_from = {{kB, kD}, {kB, "not-a-seal"}};
  const seal_links::Links links = seal_links::of_record(record);
  EXPECT_EQ(links.merged, (std::vector<spec::SealLink>{{kB, kA}}));
  EXPECT_EQ(links.made_from, (std::vector<spec::SealLink>{{kA, kC}, {kB, kD}}));
}

TEST(SealLinks, TheLedgerIsAddedToOnceAndReadBack) {
  testing::ScratchDir dir;
  EXPECT_TRUE(seal_links::load(dir.path()).empty());
  seal_links::add(dir.path(), {.merged = {{kA, kB}}, .made_from = {{kC, kD}}});
  seal_links::add(dir.path(), {.merged = {{kA, kB}}, .made_from = {{kC, kA}}});
  const seal_links::Links read = seal_links::load(dir.path());
  EXPECT_EQ(read.merged, (std::vector<spec::SealLink>{{kA, kB}}));
  EXPECT_EQ(read.made_from, (std::vector<spec::SealLink>{{kC, kD}, {kC, kA}}));
}

TEST(SealLinks, OnlyWhatTheReaderAcceptsIsAdded) {
  // A record an older build took in may hold a link that names no seal:
  // collection moves the record's links here, and the ledger must still read.
  testing::ScratchDir dir;
  seal_links::add(dir.path(), {.merged = {{kA, "not-a-seal"}}, .made_from = {{kA, "not-a-seal"}, {kB, kC}}});
  seal_links::add(dir.path(), {.merged = {{"../x", kB}}, .made_from = {}});
  const seal_links::Links read = seal_links::load(dir.path());
  EXPECT_TRUE(read.merged.empty());
  EXPECT_EQ(read.made_from, (std::vector<spec::SealLink>{{kB, kC}}));
}

TEST(SealLinks, ADamagedLedgerIsNeverTakenForAnEmptyOne) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{"},
      {"an unknown key", R"({"left": []})"},
      {"an id that is no seal id", R"({"made_from": [{"seal": "../x", "head": ")" + kA + R"("}]})"},
      {"a link without its head", R"({"taken_in": [{"seal": ")" + kA + R"("}]})"},
      // Laid out as the ledger is written, which is read directly.
      {"a written ledger naming no seal", seal_links::file_bytes({.merged = {}, .made_from = {{kA, "not-a-seal"}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    dir.write("links.json", c.text);
    EXPECT_EQ(testing::kind_of([&] { seal_links::load(dir.path()); }), ErrorKind::Json);
  }
  testing::ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "links.json");
  EXPECT_EQ(testing::kind_of([&] { seal_links::load(dir.path()); }), ErrorKind::Io);
}

}  // namespace
}  // namespace zelk
