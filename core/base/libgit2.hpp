// libgit2, opened on its first use instead of being linked. With the
// libraries it brings (Kerberos, TLS, SSH, HTTP parsing, regular
// expressions) it made up about a third of the library loading that every
// `import _native` paid, for the few calls that read or commit to a git
// repository. Only the git wrappers of this layer include this header; they
// call libgit2 through lib(), whose members are libgit2's functions by
// their own names and types.
#pragma once

#include <git2.h>
#include <git2/sys/repository.h>

#include <memory>

#include "core/base/dynlib.hpp"

namespace zelk::git {

// Every libgit2 function the wrappers call, each named once.
#define ZELK_LIBGIT2_FUNCTIONS(X)                                                                                 \
  X(git_libgit2_init) X(git_error_last) X(git_buf_dispose) X(git_blob_create_from_buffer) X(git_blob_free)        \
  X(git_blob_rawcontent) X(git_blob_rawsize) X(git_branch_is_checked_out) X(git_branch_name_is_valid) X(git_commit_create)                    \
  X(git_commit_free) X(git_commit_id) X(git_commit_lookup) X(git_commit_tree) X(git_commit_tree_id)               \
  X(git_index_add) X(git_index_add_all) X(git_index_add_bypath) X(git_index_entrycount) X(git_index_free)         \
  X(git_index_get_byindex) X(git_index_get_bypath) X(git_index_new) X(git_index_read_tree)                        \
  X(git_index_remove_bypath) X(git_index_update_all) X(git_index_write) X(git_index_write_tree_to)                \
  X(git_object_free) X(git_object_peel) X(git_object_type) X(git_oid_equal) X(git_oid_fromstr)                    \
  X(git_oid_tostr_s) X(git_reference_create) X(git_reference_free) X(git_reference_is_branch)                     \
  X(git_reference_lookup) X(git_reference_name_is_valid) X(git_reference_peel) X(git_reference_shorthand)         \
  X(git_reference_symbolic_target) X(git_reference_target) X(git_reference_type) X(git_repository_discover)       \
  X(git_repository_free) X(git_repository_head) X(git_repository_index) X(git_repository_open)                    \
  X(git_repository_set_index) X(git_repository_workdir) X(git_revparse_single) X(git_signature_default)           \
  X(git_signature_free) X(git_signature_new) X(git_status_byindex) X(git_status_list_entrycount)                  \
  X(git_status_list_free) X(git_status_list_new) X(git_tree_entry_byindex) X(git_tree_entry_bypath)               \
  X(git_tree_entry_filemode) X(git_tree_entry_free) X(git_tree_entry_id) X(git_tree_entry_name)                   \
  X(git_tree_entry_to_object) X(git_tree_entry_type) X(git_tree_entrycount) X(git_tree_free) X(git_tree_id)       \
  X(git_tree_lookup) X(git_treebuilder_entrycount) X(git_treebuilder_free) X(git_treebuilder_get)                 \
  X(git_treebuilder_insert) X(git_treebuilder_new) X(git_treebuilder_remove) X(git_treebuilder_write)

struct Libgit2 {
  ZELK_LIBGIT2_FUNCTIONS(ZELK_DYNLIB_POINTER)
};

// The functions, loaded once per process (core/base/dynlib.hpp): ZelkError::Git
// "cannot load libgit2: ..." when the library or one of its functions is
// missing; the next call tries again.
const Libgit2& lib();

// An owning holder for a libgit2 object, released by its free function.
template <class T, void (*Libgit2::*Free)(T*)>
struct Deleter {
  void operator()(T* object) const noexcept { (lib().*Free)(object); }
};
template <class T, void (*Libgit2::*Free)(T*)>
using Holder = std::unique_ptr<T, Deleter<T, Free>>;

// The holders the wrappers use.
using BlobPtr = Holder<git_blob, &Libgit2::git_blob_free>;
using BufferPtr = Holder<git_buf, &Libgit2::git_buf_dispose>;
using BuilderPtr = Holder<git_treebuilder, &Libgit2::git_treebuilder_free>;
using CommitHolder = Holder<git_commit, &Libgit2::git_commit_free>;
using IndexPtr = Holder<git_index, &Libgit2::git_index_free>;
using ObjectPtr = Holder<git_object, &Libgit2::git_object_free>;
using ReferencePtr = Holder<git_reference, &Libgit2::git_reference_free>;
using RepositoryPtr = Holder<git_repository, &Libgit2::git_repository_free>;
using SignaturePtr = Holder<git_signature, &Libgit2::git_signature_free>;
using StatusListPtr = Holder<git_status_list, &Libgit2::git_status_list_free>;
using TreePtr = Holder<git_tree, &Libgit2::git_tree_free>;

}  // namespace zelk::git
