// Ids as file names and as people see them. Every id a caller gives, a
// record holds or a remote sends is checked here before a path is built from
// it, so that no id can name a file outside its directory; and every message
// that names an id shortens it the same way.
#pragma once

#include <string>
#include <string_view>

namespace zelk::ids {

// Accepts one plain path component: not empty, not "." or "..", and free of
// "/", "\\" and control characters (C0, DEL and C1, NUL included). Anything
// else throws ZelkError::PathTraversal carrying the id. Modules whose ids
// follow a stricter rule of their own (agent ids, workspace names) apply
// that rule first, with its own message.
void check_path_component(std::string_view id);
// Whether check_path_component accepts `id`, for listings that skip names
// no id can have instead of failing on them.
bool is_path_component(std::string_view id);

// A full seal id: exactly 64 lowercase hexadecimal characters.
bool is_full_seal_id(std::string_view id);

// A seal id prefix as typed by a user: lowercase hexadecimal characters only,
// the empty query included. Anything else can match no seal file.
bool is_seal_query(std::string_view query);

// The short form of an id (seal, object, commit) shown in messages: its
// first 12 characters, or the whole id when it is shorter.
std::string short_id(std::string_view id);

}  // namespace zelk::ids
