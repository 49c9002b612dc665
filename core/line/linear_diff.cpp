#include "core/line/linear_diff.hpp"

#include <algorithm>
#include <functional>
#include <limits>

namespace zelk::diff {
namespace {

using Lines = std::span<const std::string_view>;
// Coordinates and diagonals (x - y) are signed: diagonals below the main
// one are negative.
using Index = std::ptrdiff_t;

std::vector<std::size_t> hashes_of(Lines lines) {
  std::vector<std::size_t> hashes(lines.size());
  std::transform(lines.begin(), lines.end(), hashes.begin(), std::hash<std::string_view>());
  return hashes;
}

// Splits the lists at points an optimal path passes through, each search
// meeting in the middle from both corners of its box, and recurses on the
// halves; a box is first narrowed by the lines equal at its start and end.
// The furthest-reaching x of each diagonal lives in two arrays over every
// diagonal the whole problem has, reused by every box in turn. Lines are
// compared by their hashes first: most comparisons are of differing lines.
class MiddleSnakeAligner {
 public:
  MiddleSnakeAligner(Lines a, Lines b, const AlignmentLimits& limits)
      : a_(a),
        b_(b),
        a_hashes_(hashes_of(a)),
        b_hashes_(hashes_of(b)),
        max_differing_(limits.max_differing_lines),
        work_(limits.work),
        forward_(a.size() + b.size() + 3),
        backward_(a.size() + b.size() + 3),
        offset_(static_cast<Index>(b.size()) + 1) {}

  bool run() {
    steps_.reserve(std::max(a_.size(), b_.size()));
    if (!align(0, static_cast<Index>(a_.size()), 0, static_cast<Index>(b_.size()))) return false;
    const auto differing = std::count_if(steps_.begin(), steps_.end(),
                                         [](const LcsStep& step) { return step.kind != LcsStep::Kind::Equal; });
    return static_cast<std::size_t>(differing) <= max_differing_;
  }

  std::vector<LcsStep> take_steps() && { return std::move(steps_); }
  std::uint64_t spent() const { return spent_; }

 private:
  struct Point {
    Index x;
    Index y;
  };

  bool same(Index x, Index y) {
    ++spent_;
    const auto i = static_cast<std::size_t>(x);
    const auto j = static_cast<std::size_t>(y);
    return a_hashes_[i] == b_hashes_[j] && a_[i] == b_[j];
  }

  void equal(Index x, Index y) { steps_.push_back(LcsStep::equal(static_cast<std::size_t>(x), static_cast<std::size_t>(y))); }

  // Aligns A[xoff, xlim) with B[yoff, ylim), appending the steps in order.
  bool align(Index xoff, Index xlim, Index yoff, Index ylim) {
    while (xoff < xlim && yoff < ylim && same(xoff, yoff)) equal(xoff++, yoff++);
    Index suffix = 0;
    while (xoff < xlim - suffix && yoff < ylim - suffix && same(xlim - 1 - suffix, ylim - 1 - suffix)) ++suffix;
    xlim -= suffix;
    ylim -= suffix;
    if (xoff == xlim || yoff == ylim) {
      for (Index x = xoff; x < xlim; ++x) steps_.push_back(LcsStep::deletion(static_cast<std::size_t>(x)));
      for (Index y = yoff; y < ylim; ++y) steps_.push_back(LcsStep::insertion(static_cast<std::size_t>(y)));
    } else {
      const std::optional<Point> split = middle(xoff, xlim, yoff, ylim);
      if (!split || !align(xoff, split->x, yoff, split->y) || !align(split->x, xlim, split->y, ylim)) return false;
    }
    for (Index k = 0; k < suffix; ++k) equal(xlim + k, ylim + k);
    return true;
  }

  // A point of an optimal path through the box, whose first and last lines
  // differ on both sides. Round c extends the furthest-reaching paths of c
  // differing lines from the top-left corner, then from the bottom-right
  // one; the first overlap is on an optimal path. None when the limits are
  // passed first.
  std::optional<Point> middle(Index xoff, Index xlim, Index yoff, Index ylim) {
    Index* const fd = forward_.data() + offset_;   // fd[d]: furthest x on diagonal d from the start
    Index* const bd = backward_.data() + offset_;  // bd[d]: least x on diagonal d from the end
    const Index dmin = xoff - ylim;
    const Index dmax = xlim - yoff;
    const Index fmid = xoff - yoff;
    const Index bmid = xlim - ylim;
    const bool odd = ((fmid - bmid) & 1) != 0;  // whether the forward search meets the backward one
    Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    fd[fmid] = xoff;
    bd[bmid] = xlim;
    for (Index c = 1;; ++c) {
      // Without an overlap in the rounds before, the script has at least
      // 2c - 1 differing lines, and 2c once the forward pass found none.
      if (static_cast<std::size_t>(2 * c - 1) > max_differing_ || spent_ > work_) return std::nullopt;
      if (fmin > dmin) {
        fd[--fmin - 1] = -1;
      } else {
        ++fmin;
      }
      if (fmax < dmax) {
        fd[++fmax + 1] = -1;
      } else {
        --fmax;
      }
      for (Index d = fmax; d >= fmin; d -= 2) {
        ++spent_;
        const Index lower = fd[d - 1];
        const Index upper = fd[d + 1];
        Index x = lower < upper ? upper : lower + 1;
        Index y = x - d;
        while (x < xlim && y < ylim && same(x, y)) ++x, ++y;
        fd[d] = x;
        if (odd && bmin <= d && d <= bmax && bd[d] <= x) return Point{x, y};
      }
      if (static_cast<std::size_t>(2 * c) > max_differing_) return std::nullopt;
      if (bmin > dmin) {
        bd[--bmin - 1] = std::numeric_limits<Index>::max();
      } else {
        ++bmin;
      }
      if (bmax < dmax) {
        bd[++bmax + 1] = std::numeric_limits<Index>::max();
      } else {
        --bmax;
      }
      for (Index d = bmax; d >= bmin; d -= 2) {
        ++spent_;
        const Index lower = bd[d - 1];
        const Index upper = bd[d + 1];
        Index x = lower < upper ? lower : upper - 1;
        Index y = x - d;
        while (xoff < x && yoff < y && same(x - 1, y - 1)) --x, --y;
        bd[d] = x;
        if (!odd && fmin <= d && d <= fmax && x <= fd[d]) return Point{x, y};
      }
    }
  }

  Lines a_;
  Lines b_;
  std::vector<std::size_t> a_hashes_;
  std::vector<std::size_t> b_hashes_;
  std::size_t max_differing_;
  std::uint64_t work_;
  std::uint64_t spent_ = 0;
  std::vector<Index> forward_;
  std::vector<Index> backward_;
  Index offset_;
  std::vector<LcsStep> steps_;
};

// Within each run of differing steps, the deletions first (each kind keeps
// its order): the order the LCS walk gives a replaced run.
void put_deletions_first(std::vector<LcsStep>& steps) {
  const auto is_change = [](const LcsStep& step) { return step.kind != LcsStep::Kind::Equal; };
  auto run = steps.begin();
  while ((run = std::find_if(run, steps.end(), is_change)) != steps.end()) {
    const auto end = std::find_if_not(run, steps.end(), is_change);
    std::stable_partition(run, end, [](const LcsStep& step) { return step.kind == LcsStep::Kind::Delete; });
    run = end;
  }
}

}  // namespace

std::optional<std::vector<LcsStep>> linear_space_alignment(Lines a, Lines b, AlignmentLimits& limits) {
  MiddleSnakeAligner aligner(a, b, limits);
  const bool done = aligner.run();
  limits.work -= std::min(limits.work, aligner.spent());
  if (!done) return std::nullopt;
  std::vector<LcsStep> steps = std::move(aligner).take_steps();
  put_deletions_first(steps);
  return steps;
}

}  // namespace zelk::diff
