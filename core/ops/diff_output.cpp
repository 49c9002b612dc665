/*
 * Writes a file's diff and a whole diff output as JSON through one template per type, which serves
 * both the text writer and the value builder; update_totals() recomputes the stored counts from
 * the file list.
 */
#include "core/ops/diff_output.hpp"

#include "core/base/json.hpp"
#include "core/base/json_text.hpp"

namespace zelk::diff {

template <class Out>
void FileDiff::write_json(Out& out) const {
  out.begin_object();
  out.key("path");
  out.string(path);
  out.key("change_type");
  out.string(seal::to_string(change_type));
  out.key("hunks");
  json::write_array(out, hunks);
  out.key("is_binary");
  out.boolean(is_binary);
  out.key("additions");
  out.number(additions);
  out.key("deletions");
  out.number(deletions);
  out.end_object();
}

// Rebuilds every total from `files`; e.g. two files with 3 and 4 additions give total_additions 7.
// write_json writes the stored fields as they stand.
void DiffOutput::update_totals() {
  files_changed = files.size();
  total_additions = 0;
  total_deletions = 0;
  for (const FileDiff& file : files) {
    total_additions += file.additions;
    total_deletions += file.deletions;
  }
}

template <class Out>
void DiffOutput::write_json(Out& out) const {
  out.begin_object();
  out.key("description");
  out.string(description);
  out.key("files");
  json::write_array(out, files);
  out.key("files_changed");
  out.number(files_changed);
  out.key("total_additions");
  out.number(total_additions);
  out.key("total_deletions");
  out.number(total_deletions);
  out.end_object();
}

// Because the templates are defined here, only these two writer types can be used with them.
template void FileDiff::write_json(json::TextWriter&) const;
template void FileDiff::write_json(json::ValueBuilder&) const;
template void DiffOutput::write_json(json::TextWriter&) const;
template void DiffOutput::write_json(json::ValueBuilder&) const;

json::Value DiffOutput::to_json() const {
  json::ValueBuilder builder;
  write_json(builder);
  return builder.take();
}

}  // namespace zelk::diff
