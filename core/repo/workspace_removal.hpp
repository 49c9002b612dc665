// What deleting a workspace removes of its working directory, and where a
// working directory may lie at all. A directory whose pointer names this
// repository and this workspace is the workspace's own: it goes whole (of
// a directory that was there before the workspace, what creation added),
// unless it holds work no call captured. Without that pointer nothing says
// whose the directory is, so only what the workspace's records say its
// creation wrote, and what still holds what it wrote, goes; everything else
// stays and is named. Every removal goes through the working tree's guard,
// reaching the directory without following a link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/index.hpp"
#include "core/store/workspace.hpp"

namespace zelk {

class Repository;

namespace workspaces {

// Why `target` can be no workspace's working directory, if it cannot: it
// is the project or a directory above it, lies inside `.zelk` (where only
// the default places lie, in its directory for workspace trees: elsewhere,
// or where a caller gave the place, `given`), or inside a `.git` directory
// (the project's or any other), whose files a workspace's would overwrite.
// Creation refuses such a target; deletion leaves it alone.
std::optional<std::string> misplacement(const Repository& repo, const std::filesystem::path& target,
                                        bool given = false);

// The working directory a workspace's configuration names: a relative
// path from the project root, as creation takes one it is given.
std::filesystem::path place_of(const Repository& repo, const workspace::WorkspaceConfig& config);

// Another workspace's working directory, as its record gives it.
struct Place {
  std::string workspace;
  std::filesystem::path path;
};

// Where `target` lies among the project's own files (inside the project,
// outside `.zelk`): its path from the project root, "." for the root
// itself; none when it lies elsewhere.
std::optional<std::string> place_among_project_files(const Repository& repo, const std::filesystem::path& target);

// A working directory as the guarded functions of core/worktree reach it:
// from an anchor opened as given, down a path every component of which they
// open without following a link, so a directory on the way that was
// replaced by a link is refused rather than followed. A directory inside
// the project is reached from the project root, as every working-tree write
// is; one outside it from the file system's root.
struct Reach {
  std::filesystem::path anchor;
  std::string below;

  std::string operator/(std::string_view rest) const { return below + "/" + std::string(rest); }
};

// What a workspace's creation put in its working directory, by its records:
// the files of its index, or of a directory that was there before it the
// files and directories its configuration lists as added (those of its
// index only: creation writes nothing else but the pointer).
struct Creation {
  std::vector<std::string> files;        // in the order creation writes them
  std::vector<std::string> directories;  // each before those below it
  bool made_directory = true;            // the working directory itself
};

// The removal of a workspace's working directory, planned before deletion
// changes anything (its refusals come first) and run after the specs are
// unassigned, before the record goes: a failure leaves the record, and
// with it what to remove, for the next attempt.
class Removal {
 public:
  // None when nothing is to be removed: no directory at the configured
  // place, or one this workspace cannot claim (a pointer naming another,
  // a misplaced directory, or one among the project's own files without a
  // pointer), which stays with a notice. Refused (Other, naming the place:
  // delete it first), a directory that holds the place of another
  // workspace (of `others`) or, to be removed whole, a directory marked by
  // a pointer file of its own, whose files no check looks at. With this
  // workspace's pointer, work no call captured refuses the deletion (Other,
  // naming the files); a link on the way to the directory refuses it
  // (PathTraversal naming the directory), and so does a recorded path that
  // leaves it.
  static std::optional<Removal> plan(const Repository& repo, const std::filesystem::path& record_dir,
                                     std::string_view name, const workspace::WorkspaceConfig& config,
                                     const std::vector<Place>& others);

  // Removes what the plan allows, the pointer after the files it marks so
  // that a deletion cut short is taken up again under the same rules. What
  // stays is named in a notice.
  void run(const Repository& repo) const;

 private:
  Removal(std::string name, std::filesystem::path target, Reach reach, bool whole, Creation made,
          index::Index index);

  void remove_whole() const;
  void remove_what_creation_wrote(const Repository& repo) const;
  std::vector<std::string> remove_files_creation_wrote(const Repository& repo) const;
  void remove_pointer_and_empty_directories() const;
  bool holds_what_creation_wrote(const Repository& repo, const std::string& file, std::string_view bytes,
                                 bool last_written) const;
  std::vector<std::string> others_in_creations_directories() const;

  std::string name_;
  std::filesystem::path target_;
  Reach reach_;
  bool whole_;  // the workspace's own directory, made by its creation
  Creation made_;
  index::Index index_;
};

}  // namespace workspaces
}  // namespace zelk
