// Seal files read from a directory remote: loaded only from regular files
// and only when they are the seals their names say, so that a walk through
// them can neither be led elsewhere nor loop.
#include "core/store/seal_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/base/json.hpp"
#include "core/store/history.hpp"
#include "core/store/layout.hpp"
#include "core/store/object.hpp"
#include "core/store/seal.hpp"
#include "tests/core/expect_error.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::seal_store {
namespace {

using zelk::testing::expect_error;
using zelk::testing::ScratchDir;

const std::string kId(64, 'a');

seal::Seal secured_seal(std::optional<std::string> parent = std::nullopt, const std::string& summary = "work") {
  seal::Seal s = seal::Seal::create(std::move(parent), kId, {"agent-1", seal::AgentType::Agent}, std::nullopt,
                                    seal::TaskStatus::Complete, {}, {}, summary, {}, std::nullopt);
  s.secure(std::nullopt);
  return s;
}

std::string file_name(const std::string& id) { return layout::record_file("", id).string(); }

// A remote's seals directory holding nothing yet, written through an own
// store (as a pushing repository would).
SealStore own_store(const ScratchDir& remote) {
  std::filesystem::create_directories(remote.path() / layout::kSealsDir);
  return SealStore(remote.path() / layout::kSealsDir);
}

TEST(SealStoreNames, ExactForms) {
  const struct {
    std::string name;
    bool seal;
  } cases[] = {
      {kId + ".json", true},
      {kId, false},
      {std::string(64, 'A') + ".json", false},
      {std::string(63, 'a') + "g.json", false},
      {std::string(63, 'a') + ".json", false},
      {kId + ".json.tmp", false},
      {"../" + kId + ".json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_seal_file_name(c.name), c.seal) << c.name;
}

TEST(SealStoreReceived, SealsMustMatchTheirIdsAndVerify) {
  const seal::Seal good = secured_seal();
  EXPECT_EQ(check_received(good.id, json::write_pretty(good.to_json())), good);

  expect_error([&] { check_received(std::string(64, 'b'), json::write_pretty(good.to_json())); },
               ErrorKind::InvalidRemote, "seal " + std::string(64, 'b') + " does not match");

  seal::Seal edited = good;
  edited.summary = "forged";  // the id no longer covers it
  expect_error([&] { check_received(good.id, json::write_pretty(edited.to_json())); }, ErrorKind::InvalidRemote,
               "seal " + good.id + " does not match");

  // Rehashed under a new id, but with a content hash that no longer fits.
  edited.id = edited.compute_id();
  expect_error([&] { check_received(edited.id, json::write_pretty(edited.to_json())); }, ErrorKind::InvalidRemote,
               "seal " + edited.id + " fails verification: content_hash mismatch");

  seal::Seal unsecured = good;
  unsecured.content_hash.reset();
  unsecured.chain_hash.reset();
  unsecured.id = unsecured.compute_id();
  expect_error([&] { check_received(unsecured.id, json::write_pretty(unsecured.to_json())); },
               ErrorKind::InvalidRemote, "seal " + unsecured.id + " fails verification: seal missing crypto fields");

  expect_error([&] { check_received(good.id, "not json"); }, ErrorKind::InvalidRemote,
               "seal " + good.id + " is not a seal");
}

TEST(SealStoreReceived, LoadsOnlyRegularFilesThatAreTheirSeals) {
  ScratchDir remote;
  const SealStore own = own_store(remote);
  const SealStore received = SealStore::of_remote(remote.path());
  const seal::Seal good = secured_seal();
  own.save(good);
  EXPECT_EQ(received.load(good.id), good);

  seal::Seal forged = secured_seal(std::nullopt, "forged");
  const std::string forged_id = forged.id;
  forged.summary = "edited after sealing";
  remote.write(std::filesystem::path(layout::kSealsDir) / file_name(forged_id), json::write_pretty(forged.to_json()));
  EXPECT_EQ(own.load(forged_id).summary, "edited after sealing");  // this repository's own files are its own
  expect_error([&] { received.load(forged_id); }, ErrorKind::InvalidRemote, "seal " + forged_id + " does not match");

  // A link to a good seal file and a FIFO (which must not be waited on) are
  // no seal files at all: refused, naming the file.
  const std::string linked = std::string(64, 'c');
  const std::string fifo = std::string(64, 'd');
  ASSERT_EQ(::symlink(own.file(good.id).c_str(), own.file(linked).c_str()), 0);
  ASSERT_EQ(::mkfifo(own.file(fifo).c_str(), 0600), 0);
  for (const std::string& id : {linked, fifo}) {
    expect_error([&] { received.load(id); }, ErrorKind::InvalidRemote, "seals/" + id + ".json is not a regular file");
  }
}

TEST(SealStoreReceived, AWalkThroughReceivedSealsCannotLoop) {
  // Two seal files whose parent links point at each other: only an edit can
  // make them, and an edited seal is not what its name says.
  ScratchDir remote;
  const SealStore own = own_store(remote);
  const std::string looping = std::string(64, 'e');
  const seal::Seal first = secured_seal(looping, "first");
  seal::Seal second = secured_seal(first.id, "second");
  second.id = looping;
  own.save(first);
  own.save(second);

  const object::ObjectStore objects(remote.path() / layout::kObjectsDir);
  history::History view(SealStore::of_remote(remote.path()), objects);
  history::ParentWalk walk(view, first.id);
  EXPECT_EQ(walk.next().summary, "first");
  expect_error([&] { walk.next(); }, ErrorKind::InvalidRemote, "seal " + looping + " does not match");
  // Nor does ancestry take the forged seal for the end of the chain.
  expect_error([&] { view.reaches({first.id}, std::string(64, 'f')); }, ErrorKind::InvalidRemote,
               "seal " + looping + " does not match");
}

}  // namespace
}  // namespace zelk::seal_store
