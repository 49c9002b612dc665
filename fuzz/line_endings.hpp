// The property that a merge keeps line endings line by line, for the merge
// fuzz targets, read apart from the code under test: every line of a
// merged text ends as some line of base, left or right with its text ends
// there; a line written from a text's unended last line, or one no input
// holds, ends with the line break a merge adds ("\r\n" when the sides end
// every line so, else "\n"); the merged text's last line may also end with
// nothing. A line whose text is an input line's without the carriage
// returns that line ends with may also end as that line does (a pattern
// writes an import anew from such a line). Where a side ends a line the
// base holds with another break than the base does, a merged line may take
// that break in place of the one it had (a side that changed only the
// endings has its way on the lines the other side wrote).
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


namespace zelk::fuzz {

struct EndedPiece {
  std::string_view text;
  std::string_view ending;
};

// The lines of `text` with their endings: "\r\n", "\n", or nothing for an
// unended last line.
inline std::vector<EndedPiece> ended_pieces(std::string_view text) {
  std::vector<EndedPiece> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t feed = text.find('\n', pos);
    if (feed == std::string_view::npos) {
      pieces.push_back({text.substr(pos), {}});
      break;
    }
    const bool crlf = feed > pos && text[feed - 1] == '\r';
    pieces.push_back({text.substr(pos, feed - pos - (crlf ? 1 : 0)), crlf ? "\r\n" : "\n"});
    pos = feed + 1;
  }
  return pieces;
}

// A line's text without the carriage returns it ends with: a text's
// unended last line ending in one reads back one shorter once a line
// break follows it.
inline std::string_view without_final_crs(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// An input without the byte-order mark it starts with, which the merges set
// aside: it is no part of a line.
inline std::string_view without_mark(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size()) : text;
}

// A merged text without the mark a merge of these inputs starts it with:
// one when the sides' marks merge to one (a side that added or removed its
// mark changed it). A mark in the text after that is a line's own.
inline std::string_view without_merged_mark(std::string_view merged, std::string_view base, std::string_view left,
                                            std::string_view right) {
  const bool b = base.starts_with(kByteOrderMark), l = left.starts_with(kByteOrderMark),
             r = right.starts_with(kByteOrderMark);
  const bool marked = l == r ? l : (b == l ? r : l);
  return marked ? merged.substr(kByteOrderMark.size()) : merged;
}

// The first merged line whose ending breaks the property, described; none
// when every line keeps its ending.
inline std::optional<std::string> ending_not_kept(std::string_view base, std::string_view left,
                                                  std::string_view right, std::string_view merged) {
  merged = without_merged_mark(merged, base, left, right);
  base = without_mark(base);
  left = without_mark(left);
  right = without_mark(right);
  bool bare_feed = false;
  bool any_feed = false;
  for (const std::string_view side : {left, right}) {
    for (const EndedPiece& piece : ended_pieces(side)) {
      bare_feed = bare_feed || piece.ending == "\n";
      any_feed = any_feed || !piece.ending.empty();
    }
  }
  const std::string added = any_feed && !bare_feed ? "\r\n" : "\n";
  std::map<std::string, std::set<std::string>, std::less<>> allowed;
  std::map<std::string_view, std::set<std::string_view>> base_breaks;
  for (const EndedPiece& piece : ended_pieces(base)) {
    if (!piece.ending.empty()) base_breaks[piece.text].insert(piece.ending);
  }
  std::set<std::pair<std::string, std::string>> switched;  // (base's break, a side's)
  for (const std::string_view side : {left, right}) {
    for (const EndedPiece& piece : ended_pieces(side)) {
      const auto in_base = base_breaks.find(piece.text);
      if (piece.ending.empty() || in_base == base_breaks.end()) continue;
      for (const std::string_view ending : in_base->second) {
        if (ending != piece.ending) switched.emplace(ending, piece.ending);
      }
    }
  }
  // An input line ending in carriage returns may also be written anew
  // without them (a pattern reads its text so); it keeps its break there.
  std::map<std::string, std::set<std::string>, std::less<>> written_from;
  for (const std::string_view text : {base, left, right}) {
    for (const EndedPiece& piece : ended_pieces(text)) {
      const std::string ending = piece.ending.empty() ? added : std::string(piece.ending);
      allowed[std::string(piece.text)].insert(ending);
      if (piece.text.ends_with('\r')) written_from[std::string(without_final_crs(piece.text))].insert(ending);
    }
  }
  const auto ends_as = [&](const std::set<std::string>& endings, std::string_view ending) {
    return std::ranges::any_of(endings, [&](const std::string& had) {
      return had == ending || switched.contains({had, std::string(ending)});
    });
  };
  // Whether a line of `text` may end with `ending`: as an input's line of
  // that text ends (or with the break a side switched it to), or, where no
  // input holds the text, with the break a merge adds; or as an input's
  // line it may be written from ends.
  const auto kept_as = [&](std::string_view text, std::string_view ending) {
    const auto found = allowed.find(text);
    if (found == allowed.end() ? ends_as({added}, ending) : ends_as(found->second, ending)) return true;
    const auto from = written_from.find(text);
    return from != written_from.end() && ends_as(from->second, ending);
  };
  const std::vector<EndedPiece> pieces = ended_pieces(merged);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const EndedPiece& piece = pieces[i];
    if (i + 1 == pieces.size() && piece.ending.empty()) continue;
    // A line ending in a carriage return followed by the line feed a merge
    // adds reads back one shorter, ended by "\r\n": an input's line of that
    // longer text, or, where no input holds either text, one written anew.
    // A line an input holds under the shorter text keeps its own endings.
    const auto read_longer = [&] {
      const std::string longer = std::string(piece.text) + '\r';
      return allowed.contains(longer) ? kept_as(longer, "\n") : !allowed.contains(piece.text);
    };
    const bool kept = kept_as(piece.text, piece.ending) || (piece.ending == "\r\n" && added == "\n" && read_longer());
    if (!kept) return "line " + std::to_string(i + 1) + " ends otherwise than its input: " + std::string(piece.text);
  }
  return std::nullopt;
}

}  // namespace zelk::fuzz
