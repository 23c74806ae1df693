// Approximate search in a frozen dictionary: forward-backward walks with banded rows.
//
// The walk. A query walks a trie depth first on an explicit stack and keeps, for every depth of
// the current path, one row of the edit-distance table between the pattern and the path's
// bytes. Only the band |i - j| <= k of a row can hold values <= k (a cell is at least the
// difference of the lengths), so a row is 2k + 1 cells; cells saturate at k + 1. A node whose
// row has no cell <= k is dropped with its subtree; a final node whose last-column cell is <= k
// is a hit, with that cell as its exact distance. The path is at most m + k + 1 deep (m the
// pattern length) and the stack holds the pending siblings of its nodes, at most 256 per level,
// so no recursion and no allocation happens per node: the rows, the stack and the path are
// sized once per query, in a scratch each thread keeps between its queries (scratch_lease).
//
// Why split. That walk alone enters every node whose prefix is within k of some pattern prefix:
// the wide top levels of the trie, entered with the whole budget, dominate it. Split the
// pattern p = p1 p2 (m1 near m / 2, see the split point below). A key s within k of p splits as s =
// s1 s2 along an optimal alignment with d(p1, s1) + d(p2, s2) <= k, so d(p1, s1) <= e_f or d(p2,
// s2) <= e_b as soon as e_f + e_b >= k - 1. The forward walk therefore also drops a node while no
// prefix of its path has come within e_f of p1 (the cells i <= m1 of its row are all above e_f;
// they only grow below), and the backward walk does the same on the trie of reversed keys with the
// reversed pattern and e_b on reversed p2. With e_f, e_b = 0,0 / 1,0 / 1,1 at k = 1 / 2 / 3 the
// top levels are crossed with 0 or 1 errors. Both walks compute the full row, so every hit
// carries its exact distance whichever walk found it; a key found by both is kept once. With
// transpositions a swap can straddle the split and count 2 in the halves for 1 in the whole,
// so there e_f + e_b >= k. The literature: Mihov and Schulz, "Fast approximate search in large
// dictionaries", Computational Linguistics 30(4), 2004.
//
// The split point. Every m1 is exact (the argument above holds wherever p is cut); the cost is
// not. At k = 1 and 3 the halves carry the same budget and m1 = floor(m / 2) entered the fewest
// nodes on the word list up to 11 bytes (from 12 on, a byte earlier entered up to an eighth
// fewer at k = 3 and a node or two fewer at k = 1, on few queries: not taken). At k = 2 the forward
// half carries the error: an odd pattern entered a sixth to a third fewer nodes with the longer
// half forward, m1 = ceil(m / 2) (on the misspellings, per query on average: 1,685 to 1,145 at 7
// bytes, 839 to 697 at 9, even at 11), and a pattern of 6 with 4 bytes forward (1,906 to 1,605);
// even lengths from 8 on keep the middle (8 bytes: 888 against 984 one byte later). Over the
// misspellings of 6 bytes or more that took the mean from 1,094 nodes to 920 and the median from
// 878 to 787 (generated queries: 770 to 715, median 566 to 525). The split point is the driver's
// (collect in frozen_dictionary.hpp); the tests check the split against the unsplit walk at every
// point.
//
// When not to split. Short patterns have halves too short to cut anything, and large answers;
// prefix search has no suffix to anchor. They walk forward only, unsplit (at k = 1 up to 2
// bytes, above it up to 5: where the split stopped paying on the word list), which is also the
// plain walk the tests use as the oracle of the split; without transpositions or prefixes the
// unsplit walk runs on a row automaton (below) whose moves are table lookups.
//
// The sparse step. When every cell of a node's row is at the budget the walk must respect
// (k, or e_f on the cells i <= m1 before the half is reached), a child's row can stay within
// it only by a match on the diagonal from a cell at the budget: only the children labelled
// p[i] for those cells can survive, and only they are looked up in the node's labels instead
// of scanning all of them. In the top levels, crossed at 0 errors, that is one child per node.
//
// Code points. utf8::frozen_dictionary stores UTF-8 keys in the same tries, the reversed trie
// holding each key with its code points reversed (each code point's bytes in order, so its
// paths are UTF-8 too). The same walk reads them (walk<true>): the edges inside a code point
// carry the partial code point down without a row, and the edge that completes it computes the
// row over code points; rows are indexed by code points, the path by bytes. The sparse step
// looks up the lead bytes of the wanted code points (with ignore_case, of every code point
// folding to one: from the inverted folding table once per query). The row automaton below
// serves bytes only; short code-point patterns take the plain walk unsplit.
//
// What was measured at k = 2 on the real misspellings, where the split gains least (3.3x over
// the index before the changes below): the forward walk with one error on the first half is
// about 90 % of a query, on the order of a thousand nodes entered per query, none of them
// dropped on arrival (the sparse step prunes before the push), and the profile is spread over
// the row, the sparse step and the push rather than one waiting load. Kept: each thread's
// scratch reused across queries (3.3x to 3.7x; with cold caches a fresh scratch cost a tenth
// of a query at k = 2 and a quarter at k = 1) and the hits' key numbers resolved at the
// end of a walk with their loads issued together (3.7x to 3.8-3.9x); the sparse step reading
// the row's minimum from the row loop and the stack kept in a local view (5-10 % off the walk
// with warm caches, within the noise in the benchmark; all together 3.45x to 4.75x over
// fifteen runs at load average 5 to 9, median 3.75x). Tried and dropped: a walk a
// level at a time, so that a level's child loads overlap (5-12 % slower: the loads were not
// the bottleneck); split points one or two bytes off the middle for every length (1.25x to 4x
// slower in sum; per length, the odd ones gain at k = 2: see the split point above);
// the one-error half on the backward side (1.5x slower); dropping either prefetch of a pushed
// child (7-25 % slower). Not built: a direct table over the first two bytes. The nodes of
// depth 2 or less are a sixth of those entered and, numbered breadth first, sit in a few
// kilobytes that stay in cache; a table would replace a binary search over at most a few dozen
// labels for the one to three bytes the sparse step wants there, a few per cent at most.
//
// The next round (k = 2 on the misspellings at 3.5-3.6x in the benchmark, alternating runs of
// the two builds at load average 2). Kept: the split point above (3.9-4.0x to 4.5x in one run
// timing both on every query), huge pages for the image (format.hpp: 6-10 % off a query whose
// caches the index's query had emptied, a fifth after a sweep of 32 MB) and the hits' key
// numbers and values asked for together (the p99 3-13 % lower, the median within 1 %): 4.4x to
// 4.6x in those alternating runs, 4.4x to 5.1x in nine others. With warm caches a query of 6 bytes
// or more takes 46 us at the median, 71 us after a sweep of 32 MB (89 us before huge pages):
// the rest of that gap is loads. Tried and dropped:
//  - three pieces at k = 2, p = p1 p2 p3: a key within 2 has a piece without error, so the
//    forward walk can take "p1 exact" or "p1 within 1, then p2 exact" (a bit per byte of p2
//    matched since p1 came within 1, carried on the stack) and the backward walk "p3 exact".
//    Exact, but with p2 of one byte that is the two-piece split one byte later, and a longer
//    p2 entered more nodes (p1, p2 at 0.34, 0.16 of m: 971 a query against 956; 0.25, 0.25:
//    1,049; 0.2, 0.3: 1,305; the best, 0.4, 0.1: 838, is the split point above by another
//    route). Four pieces collapse the same way: the forward cases "p1 exact, p2 within 1" and
//    "p1 within 1, p2 exact" together are d(p1 p2) <= 1, the two-piece forward walk.
//  - choosing per query which side takes the error: an oracle taking the cheaper side would
//    enter 5 % fewer nodes at the median (787 to 745), before any cost of guessing; the best
//    of the five split points nearest the middle, per query, 8 % (787 to 723).
//  - several depth-first walks taking turns a node at a time (lanes with rows, path and stack
//    of their own, an idle lane taking the shallowest pending node of another, whose rows and
//    path above it are copied), so that one lane's loads overlap the others' work: 57.9 us at
//    the median with one lane, 60.5 / 63.4 / 64.1 us with 2 / 3 / 4 (before huge pages; after
//    a sweep of 32 MB no count gained either).
//  - the walk compiled for k = 1, 2, 3 (a constant band): within 1 % (55.5 to 55.2 us).
//  - splitting patterns of 5 bytes at k = 2: the median within the noise, the p99 7-9 % worse;
//    prefetching the end of a wide child range too: no gain.
// Not built: table moves of a universal row automaton for the split walks. The row and the
// sparse step are about a fifth of a warm query's samples (the row loop 11 %, the sparse step
// 7 %), so even free they would take at most that off, less with cold caches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "../utf8/codec.hpp"
#include "static_trie.hpp"

namespace tolvex::detail::frozen {

constexpr std::uint8_t fold_byte(std::uint8_t c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + ('a' - 'A')) : c;
}

/// Hints that p is about to be read: a walk waits on the links of the nodes it enters, and
/// asking for those of all pushed siblings at once lets the loads overlap.
inline void prefetch(const void* p) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

/// One hit of a walk: its value number (its node until the walk resolves it), distance and
/// where its key sits in the key arena.
struct raw_hit {
  std::uint32_t value;
  std::uint32_t distance;
  std::uint32_t key_offset;
  std::uint32_t key_length;
};

/// What a walk looks for.
struct walk_query {
  const std::uint8_t* pattern = nullptr;  // bytes, already folded when fold
  const char32_t* code_points = nullptr;  // a code-point walk's pattern, already folded when fold
  int m = 0;                              // the pattern's length in symbols (bytes, code points)
  int k = 0;
  bool fold = false;
  bool osa = false;
  bool prefix = false;    // distance = least over the key's prefixes; forward only
  int m1 = 0;             // the split: before the cells i <= m1 came within e1, drop nodes
  int e1 = 0;             //   whose cells i <= m1 are all above e1
  bool reversed = false;  // the trie holds reversed keys (hits' keys are reversed back)
};

/// The code point a code-point walk is reading along its path: how many code points the path
/// has started, the bits of the current one so far and the continuation bytes it still needs.
struct code_point_state {
  std::uint32_t count;
  char32_t bits;
  std::uint32_t need;
};

/// The scratch of walks: rows, stack, path and the hits with their keys. Reused across queries
/// by whoever owns it; a walk allocates only when a buffer must grow.
///
/// A walk reads symbols along the trie's byte edges: bytes (walk<false>) or code points
/// (walk<true>), where the edges of one code point's bytes carry the partial code point down
/// and the rows advance when its last byte completes it. Rows are indexed by the number of
/// symbols on the path, the path by bytes; everything else is the same walk.
class walker {
 public:
  std::vector<raw_hit> hits;
  std::string keys;                 // the hits' keys, back to back
  std::vector<std::uint32_t> seen;  // scratch of the caller's deduplication

  void clear() {
    hits.clear();
    keys.clear();
  }

  /// The bytes its buffers hold.
  std::size_t held_bytes() const noexcept {
    return hits.capacity() * sizeof(raw_hit) + keys.capacity() +
           seen.capacity() * sizeof(std::uint32_t) + rows_.capacity() + 2 * pad_.capacity() +
           4 * pad32_.capacity() + 4 * syms_.capacity() + leads_.capacity() + path_.capacity() +
           stack_.capacity() * sizeof(item<false>) +
           code_point_stack_.capacity() * sizeof(item<true>);
  }

  /// Turns the hits from `from` on, which a walk of t recorded by node, into key numbers. The
  /// loads of a node's rank and key number miss the cache more often than not; asking for all
  /// of them before reading any lets them overlap, the ranks' first, then the key numbers'.
  void resolve(const trie_view& t, std::size_t from) {
    for (std::size_t i = from; i < hits.size(); ++i) {
      const std::uint32_t node = hits[i].value;
      if (node < t.nodes) {
        prefetch(t.final_bits + (node >> 6));
        prefetch(t.final_rank + (node >> 6));
      }
    }
    for (std::size_t i = from; i < hits.size(); ++i) {
      hits[i].value = t.final_of(hits[i].value);
      prefetch(t.key_of_final + hits[i].value);
    }
    for (std::size_t i = from; i < hits.size(); ++i) hits[i].value = t.key_at(hits[i].value);
  }

  /// Records a hit whose key is path[1, depth] (reversed: read backwards, by code point when
  /// CodePoints, since the reversed trie then holds the keys' code points reversed).
  template <bool CodePoints = false>
  void add_hit(std::uint32_t value, std::uint32_t distance, const std::uint8_t* path,
               std::size_t depth, bool reversed) {
    const auto offset = static_cast<std::uint32_t>(keys.size());
    if (!reversed) {
      keys.append(reinterpret_cast<const char*>(path) + 1, depth);
    } else if constexpr (CodePoints) {
      // A code point starts at every byte that is not a continuation byte; the last one on the
      // path is the key's first.
      std::size_t end = depth + 1;
      for (std::size_t j = depth; j >= 1; --j) {
        if ((path[j] & 0xC0u) != 0x80u || j == 1) {
          keys.append(reinterpret_cast<const char*>(path) + j, end - j);
          end = j;
        }
      }
    } else {
      for (std::size_t j = depth; j >= 1; --j) keys.push_back(static_cast<char>(path[j]));
    }
    hits.push_back({value, distance, offset, static_cast<std::uint32_t>(depth)});
  }

  /// Walks `t` for `q`, appending its hits. `max_depth` bounds the depth of any key in bytes
  /// (the longest key of the dictionary); a deeper path is damage.
  template <bool CodePoints>
  void walk(const trie_view& t, const walk_query& q, std::size_t max_depth) {
    const int k = q.k;
    const int m = q.m;
    const std::size_t w = 2 * static_cast<std::size_t>(k) + 1;
    const std::uint8_t inf = static_cast<std::uint8_t>(k + 1);
    // Rows by symbols on the path. Without prefixes a path of more than m + k symbols has no
    // cell <= k and is never expanded; a symbol is at least a byte.
    const std::size_t row_cap =
        q.prefix ? max_depth : std::min<std::size_t>(max_depth, static_cast<std::size_t>(m + k));
    // A row is w cells and one more that stays inf, so cell s + 1 is always readable; cells
    // outside 0 <= i <= m are never written at their depth and stay inf too.
    const std::size_t stride = w + 1;
    rows_.assign((row_cap + 2) * stride, inf);
    path_.assign((CodePoints ? max_depth : row_cap) + 2, 0);
    for (std::size_t s = 0; s < w; ++s) {
      const int i = static_cast<int>(s) - k;
      if (i >= 0 && i <= m) rows_[s] = static_cast<std::uint8_t>(std::min(i, k + 1));
    }
    // pad[i] = p[i - 1], and a value no symbol equals at i = 0 (whose diagonal cell is inf).
    std::conditional_t<CodePoints, const std::int32_t*, const std::int16_t*> pad;
    if constexpr (CodePoints) {
      pad32_.assign(static_cast<std::size_t>(m) + 1, -1);
      for (int i = 1; i <= m; ++i) {
        pad32_[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(q.code_points[i - 1]);
      }
      syms_.assign(row_cap + 2, 0);
      pad = pad32_.data();
      if (q.fold) fold_leads(q);
    } else {
      pad_.assign(static_cast<std::size_t>(m) + 1, 256);
      for (int i = 1; i <= m; ++i) pad_[static_cast<std::size_t>(i)] = q.pattern[i - 1];
      pad = pad_.data();
    }
    // The stack lives in a local view during the walk: stores of pushed items through the
    // vector's members could alias them and force their reload at every child.
    auto& stack = stack_of<CodePoints>();
    if (stack.size() < 256) stack.resize(256);
    stack_view<CodePoints> sv{stack.data(), 0};
    auto make_room = [&](std::size_t n) {
      if (stack.size() - sv.top < n) {
        stack.resize(std::max(2 * stack.size(), sv.top + n));
        sv.base = stack.data();
      }
    };
    const std::size_t first_hit = hits.size();
    std::uint64_t visits = 0;
    // Root: the split holds already when m1 <= e1 (D[m1][0] = m1).
    {
      const std::uint8_t d0 = m <= k ? static_cast<std::uint8_t>(m) : inf;
      push<CodePoints>(sv, t, 0, 0, d0, static_cast<std::uint8_t>(q.m1 <= q.e1 ? sat_bit : 0), 0,
                       code_point_state{0, 0, 0});
    }
    while (sv.top != 0) {
      const item<CodePoints> it = sv.base[--sv.top];
      if (++visits > t.nodes) [[unlikely]]
        damaged("a walk entered more nodes than the trie has");
      const std::size_t d = it.depth;
      std::size_t r = d;            // symbols on the path: the row of this node
      std::uint8_t best = it.best;  // prefix: the least last-column cell along the path
      std::uint8_t flags = it.flags;
      [[maybe_unused]] code_point_state cps{0, 0, 0};
      if (d != 0) path_[d] = it.label;
      if constexpr (CodePoints) {
        cps = it.cps;
        if (d != 0) {
          const std::uint8_t raw = it.label;
          if (cps.need > 0) {
            if ((raw & 0xC0u) != 0x80u) damaged("a key is not valid UTF-8");
            cps.bits = (cps.bits << 6) | (raw & 0x3Fu);
            --cps.need;
          } else {
            static constexpr std::uint8_t payload[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
            const int len = utf8::sequence_length(raw);
            if (len == 0) damaged("a key is not valid UTF-8");
            cps.bits = raw & payload[len];
            cps.need = static_cast<std::uint32_t>(len - 1);
            ++cps.count;
          }
          if (cps.need > 0) {
            // Inside a code point: nothing to compute, the partial code point goes down.
            if (it.final) damaged("a key ends inside a code point");
            if (it.lo == it.hi) continue;
            if (d + 1 > max_depth) damaged("a path is longer than the longest key");
            const auto nd = static_cast<std::uint32_t>(d + 1);
            make_room(it.hi - it.lo);
            for (std::uint32_t c = it.hi; c-- > it.lo;) {
              push<CodePoints>(sv, t, c, nd, best, flags, t.labels[c], cps);
            }
            continue;
          }
          r = cps.count;
        }
      }
      const std::uint8_t* row = rows_.data() + r * stride;
      int row_min = 0;
      int low = -1;  // the least cell the sparse step counts on (below), when the row made it
      if (d != 0 && (flags & fixed_bit) == 0) {
        std::int32_t c, pc = 0;
        if constexpr (CodePoints) {
          c = static_cast<std::int32_t>(q.fold ? utf8::fold(cps.bits) : cps.bits);
          syms_[r] = c;
          if (r >= 2) pc = syms_[r - 1];
        } else {
          c = q.fold ? fold_byte(it.label) : it.label;
          pc = q.fold ? fold_byte(path_[d - 1]) : path_[d - 1];
        }
        const std::uint8_t* prev = row - stride;
        std::uint8_t* cur = rows_.data() + r * stride;
        const int base = static_cast<int>(r) - k;  // i of cell 0
        // The cells with 0 <= i <= m: [s_lo, s_hi].
        const int s_lo = std::max(0, -base);
        const int s_hi = std::min(static_cast<int>(w) - 1, m - base);
        int left = inf;
        row_min = inf;
        if (!q.osa) {
          for (int s = s_lo; s <= s_hi; ++s) {
            int v = prev[s] + (pad[base + s] != c ? 1 : 0);
            v = std::min({v, prev[s + 1] + 1, left + 1, static_cast<int>(inf)});
            cur[s] = static_cast<std::uint8_t>(v);
            left = v;
            row_min = std::min(row_min, v);
          }
        } else {
          const std::uint8_t* prev2 = r >= 2 ? row - 2 * stride : nullptr;
          for (int s = s_lo; s <= s_hi; ++s) {
            const int i = base + s;
            int v = prev[s] + (pad[i] != c ? 1 : 0);
            v = std::min({v, prev[s + 1] + 1, left + 1, static_cast<int>(inf)});
            if (i >= 2 && r >= 2 && pad[i] == pc && pad[i - 1] == c) v = std::min(v, prev2[s] + 1);
            cur[s] = static_cast<std::uint8_t>(v);
            left = v;
            row_min = std::min(row_min, v);
          }
        }
        // The least of the cells i <= m1, which the split watches.
        int pmin = inf;
        for (int s = s_lo, e = std::min(s_hi, q.m1 - base); s <= e; ++s) {
          pmin = std::min<int>(pmin, cur[s]);
        }
        const int last = m - static_cast<int>(r) + k;  // cell of i = m
        const std::uint8_t at_end = last >= 0 && last < static_cast<int>(w) ? cur[last] : inf;
        if (q.prefix) {
          best = std::min(best, at_end);
          if (best > k) {
            if (row_min > k) continue;
          } else if (row_min >= best) {
            flags |= fixed_bit;  // no cell can bring the subtree below best: it is all hits
          }
        } else {
          if (row_min > k) continue;
          best = at_end;
        }
        if ((flags & sat_bit) == 0) {
          const int split = q.m1 - static_cast<int>(r) + k;
          if (split >= 0 && split < static_cast<int>(w) && cur[split] <= q.e1) {
            flags |= sat_bit;
          } else if (pmin > q.e1) {
            continue;
          }
        }
        low = (flags & sat_bit) == 0 ? pmin : row_min;
      }
      const std::uint32_t lo = it.lo, hi = it.hi;
      if (best <= k && it.final) {
        add_hit<CodePoints>(it.node, best, path_.data(), d, q.reversed);
      }
      if (lo == hi) continue;
      if (r + 1 > row_cap || d + 1 > max_depth) {
        if (d + 1 > max_depth) damaged("a path is longer than the longest key");
        continue;  // without prefixes, deeper paths cannot match (see row_cap)
      }
      const auto nd = static_cast<std::uint32_t>(d + 1);
      // The sparse step (see the top of the file): which labels can keep a child alive. Over
      // code points they are the lead bytes of the wanted code points, and with case folding
      // those of every code point that folds to one (fold_leads).
      if ((flags & fixed_bit) == 0 && !q.osa && !q.prefix) {
        const bool split_pending = (flags & sat_bit) == 0;
        const int budget = split_pending ? std::min(q.e1, k) : k;
        const int base = static_cast<int>(r) - k;
        // Cells the budget counts on: all of them, or those with i <= m1 while the split holds
        // back. The sparse case: none of them below the budget.
        const int top = split_pending ? std::min(m, q.m1) : m;
        int lowest = low;  // the row's minima over those cells, or for the root computed here
        if (lowest < 0) {
          lowest = inf;
          for (std::size_t s = 0; s < w; ++s) {
            const int i = base + static_cast<int>(s);
            if (i >= 0 && i <= top) lowest = std::min<int>(lowest, row[s]);
          }
        }
        if (lowest >= budget) {
          std::uint8_t want[32];
          std::size_t nwant = 0;
          bool many = false;  // more wanted bytes than kept: take every child
          for (std::size_t s = 0; s < w && !many; ++s) {
            const int i = base + static_cast<int>(s);
            if (i >= 0 && i < top && row[s] == budget) {
              if constexpr (CodePoints) {
                if (q.fold) {
                  const std::uint8_t* l = leads_.data() + lead_slots * static_cast<std::size_t>(i);
                  if (l[lead_slots - 1] != 0) many = true;  // more leads than slots
                  for (std::size_t j = 0; j < lead_slots - 1 && l[j] != 0 && !many; ++j) {
                    many = !add_wanted(want, nwant, l[j]);
                  }
                  continue;
                }
                many = !add_wanted(want, nwant, lead_byte(q.code_points[i]));
              } else {
                many = !add_wanted(want, nwant, q.pattern[i]);
              }
            }
          }
          if (!many) {
            make_room(hi - lo);
            push_matching<CodePoints>(sv, t, lo, hi, nd, flags, !CodePoints && q.fold, want, nwant,
                                      cps);
            continue;
          }
        }
      }
      make_room(hi - lo);
      for (std::uint32_t c = hi; c-- > lo;)
        push<CodePoints>(sv, t, c, nd, best, flags, t.labels[c], cps);
    }
    resolve(t, first_hit);
  }

 private:
  static constexpr std::uint8_t sat_bit = 1;    // the forward half came within e1 on this path
  static constexpr std::uint8_t fixed_bit = 2;  // prefix: every key below has distance `best`

  struct no_state {};

  template <bool CodePoints>
  struct item {
    std::uint32_t node;
    std::uint32_t depth;
    std::uint32_t lo, hi;  // the node's children, read with its siblings' links
    std::uint8_t best;
    std::uint8_t flags;
    std::uint8_t label;  // of the edge into node, read with its siblings' labels
    bool final;
    // Code points: the state of the parent's path, which this node's byte continues.
    [[no_unique_address]] std::conditional_t<CodePoints, code_point_state, no_state> cps;
  };

  /// Adds c to want[0, n) (32 entries) unless there; false when it is full.
  static bool add_wanted(std::uint8_t* want, std::size_t& n, std::uint8_t c) noexcept {
    if (std::find(want, want + n, c) != want + n) return true;
    if (n == 32) return false;
    want[n++] = c;
    return true;
  }

  /// For a case-blind code-point walk, the lead bytes of every code point that folds to p[i],
  /// per pattern position: lead_slots bytes each in leads_, ended by a 0 (no lead byte is 0
  /// but NUL's, which folds from nothing else); the last slot set means more than fit.
  static constexpr std::size_t lead_slots = 8;
  void fold_leads(const walk_query& q) {
    const auto m = static_cast<std::size_t>(q.m);
    targets_.assign(q.code_points, q.code_points + m);
    std::sort(targets_.begin(), targets_.end());
    targets_.erase(std::unique(targets_.begin(), targets_.end()), targets_.end());
    unfolded_.clear();
    utf8::unfold(targets_, unfolded_);
    leads_.assign(lead_slots * m, 0);
    for (std::size_t i = 0; i < m; ++i) {
      std::uint8_t* l = leads_.data() + lead_slots * i;
      std::size_t n = 0;
      auto add = [&](char32_t c) {
        const std::uint8_t b = lead_byte(c);
        if (b == 0 || std::find(l, l + n, b) != l + n) {
          if (b == 0) l[lead_slots - 1] = 1;  // NUL: take every child
          return;
        }
        if (n == lead_slots - 1) {
          l[lead_slots - 1] = 1;
        } else {
          l[n++] = b;
        }
      };
      add(q.code_points[i]);
      for (const auto& [x, c] : unfolded_) {
        if (c == q.code_points[i]) add(x);
      }
    }
  }

  /// The first byte of the UTF-8 encoding of c.
  static constexpr std::uint8_t lead_byte(char32_t c) noexcept {
    if (c < 0x80) return static_cast<std::uint8_t>(c);
    if (c < 0x800) return static_cast<std::uint8_t>(0xC0 | (c >> 6));
    if (c < 0x10000) return static_cast<std::uint8_t>(0xE0 | (c >> 12));
    return static_cast<std::uint8_t>(0xF0 | ((c >> 18) & 0x07));
  }

  // The stack during a walk: room is made before each node's children are pushed.
  template <bool CodePoints>
  struct stack_view {
    item<CodePoints>* base;
    std::size_t top;
  };

  template <bool CodePoints>
  std::vector<item<CodePoints>>& stack_of() noexcept {
    if constexpr (CodePoints) {
      return code_point_stack_;
    } else {
      return stack_;
    }
  }

  // Pushes node c. Its links sit next to its siblings' (one line for all of them), and the
  // labels and links of its own children, which its visit reads first, start loading now.
  template <bool CodePoints>
  static void push(stack_view<CodePoints>& sv, const trie_view& t, std::uint32_t c,
                   std::uint32_t depth, std::uint8_t best, std::uint8_t flags, std::uint8_t label,
                   [[maybe_unused]] code_point_state s) {
    const trie_view::links l = t.at(c);
    prefetch(t.labels + l.lo);
    prefetch(t.first + l.lo);
    if constexpr (CodePoints) {
      sv.base[sv.top++] = {c, depth, l.lo, l.hi, best, flags, label, l.final, s};
    } else {
      sv.base[sv.top++] = {c, depth, l.lo, l.hi, best, flags, label, l.final, {}};
    }
  }

  // Pushes the children in [lo, hi) whose (folded) label is one of want[0, n).
  template <bool CodePoints>
  static void push_matching(stack_view<CodePoints>& sv, const trie_view& t, std::uint32_t lo,
                            std::uint32_t hi, std::uint32_t depth, std::uint8_t flags, bool fold,
                            const std::uint8_t* want, std::size_t n, code_point_state s) {
    if (n == 0) return;
    if (!fold && hi - lo > 8) {
      // Labels are sorted: look each wanted byte up.
      for (std::size_t j = 0; j < n; ++j) {
        const std::uint8_t* b = t.labels + lo;
        const std::uint8_t* e = t.labels + hi;
        const std::uint8_t* at = std::lower_bound(b, e, want[j]);
        if (at != e && *at == want[j]) {
          push<CodePoints>(sv, t, static_cast<std::uint32_t>(lo + (at - b)), depth, 0, flags, *at,
                           s);
        }
      }
      return;
    }
    for (std::uint32_t c = lo; c < hi; ++c) {
      const std::uint8_t raw = t.labels[c];
      const std::uint8_t l = fold ? fold_byte(raw) : raw;
      if (std::find(want, want + n, l) != want + n) {
        push<CodePoints>(sv, t, c, depth, 0, flags, raw, s);
      }
    }
  }

  std::vector<std::uint8_t> rows_;
  std::vector<std::int16_t> pad_;
  std::vector<std::int32_t> pad32_;
  std::vector<std::int32_t> syms_;   // code points: the folded code point of each row
  std::vector<std::uint8_t> leads_;  // case-blind code points: see fold_leads
  std::vector<char32_t> targets_;
  std::vector<std::pair<char32_t, char32_t>> unfolded_;
  std::vector<std::uint8_t> path_;
  std::vector<item<false>> stack_;
  std::vector<item<true>> code_point_stack_;
};

/// The walk for short patterns (m <= 7, no transpositions, no prefixes): the same rows, but
/// each distinct full row (m + 1 cells) becomes a state of a deterministic automaton built
/// while the walk needs it, so entering a child is one class lookup and one table lookup. A
/// child's move depends only on which pattern positions its byte matches: the bytes of the
/// pattern give at most m classes and every other byte one more. Short patterns have large
/// answers and few distinct rows, the case where the rows are recomputed most often; this
/// path keeps their tail at the cost of the index's walk or below.
class row_automaton_walker {
 public:
  static constexpr int max_pattern = 7;

  /// Walks `t` unsplit for q (q.m <= max_pattern, !q.osa, !q.prefix), appending to `out`.
  void walk(const trie_view& t, const walk_query& q, std::size_t max_depth, walker& out) {
    const int m = q.m;
    const int k = q.k;
    inf_ = static_cast<std::uint8_t>(k + 1);
    m_ = m;
    k_ = k;
    const std::size_t first_hit = out.hits.size();
    // Classes: 0 for bytes outside the pattern, then one per distinct pattern byte.
    std::fill(std::begin(cls_), std::end(cls_), std::uint8_t{0});
    masks_.assign(1, 0);
    for (int i = 0; i < m; ++i) {
      const std::uint8_t b = q.pattern[i];
      if (cls_[b] == 0) {
        masks_.push_back(0);
        cls_[b] = static_cast<std::uint8_t>(masks_.size() - 1);
      }
      masks_[cls_[b]] |= 1u << i;
    }
    if (q.fold) {
      for (int b = 'A'; b <= 'Z'; ++b) cls_[b] = cls_[b - 'A' + 'a'];
    }
    classes_ = masks_.size();
    rows_.clear();
    next_.clear();
    dist_.clear();
    table_.assign(256, -1);
    std::uint64_t start = 0;
    for (int i = 0; i <= m; ++i)
      start |= std::uint64_t{std::min<std::uint8_t>(static_cast<std::uint8_t>(i), inf_)} << (8 * i);
    const int s0 = intern(start);
    const std::size_t depth_cap = std::min<std::size_t>(max_depth, static_cast<std::size_t>(m + k));
    path_.assign(depth_cap + 2, 0);
    // The stack lives in locals during the walk (base, top): stores of pushed items could
    // otherwise alias the members and force their reload at every child.
    if (stack_.size() < 64) stack_.resize(64);
    item* base = stack_.data();
    std::size_t top = 0;
    {
      const trie_view::links root = t.at(0);
      base[top++] = {0, static_cast<std::uint32_t>(s0), 0, root.lo, root.hi, 0, root.final};
    }
    const std::uint8_t* const labels = t.labels;
    const std::uint32_t* const first = t.first;
    const std::uint32_t nodes = t.nodes;
    std::uint64_t visits = 0;
    while (top != 0) {
      const item it = base[--top];
      if (++visits > nodes) [[unlikely]]
        damaged("a walk entered more nodes than the trie has");
      const std::size_t d = it.depth;
      path_[d] = it.label;
      const std::uint32_t lo = it.lo, hi = it.hi;
      if (dist_[it.state] <= k && it.final) {
        out.add_hit(it.node, dist_[it.state], path_.data(), d, false);
      }
      if (lo == hi) continue;
      if (d + 1 > depth_cap) {
        if (d + 1 > max_depth) damaged("a path is longer than the longest key");
        continue;
      }
      if (stack_.size() - top < hi - lo) {
        stack_.resize(std::max(2 * stack_.size(), top + (hi - lo)));
        base = stack_.data();
      }
      const std::size_t row = std::size_t{it.state} * classes_;
      const std::int32_t* next = next_.data() + row;
      const auto nd = static_cast<std::uint32_t>(d + 1);
      for (std::uint32_t c = hi; c-- > lo;) {
        const std::uint8_t raw = labels[c];
        const std::uint8_t cl = cls_[raw];
        std::int32_t to = next[cl];
        if (to == unknown) [[unlikely]] {
          to = step(it.state, cl);
          next = next_.data() + row;
        }
        if (to >= 0) {
          // The links of siblings share a line; the child's own labels and links start
          // loading now, before its visit needs them.
          const std::uint32_t a = first[c], b = first[c + 1];
          const std::uint32_t clo = a & trie_view::link_mask, chi = b & trie_view::link_mask;
          if (clo <= c || clo > chi || chi > nodes) [[unlikely]]
            damaged("child links out of range");
          prefetch(labels + clo);
          prefetch(first + clo);
          base[top++] = {c,   static_cast<std::uint32_t>(to),  nd, clo, chi,
                         raw, (a & trie_view::final_flag) != 0};
        }
      }
    }
    out.resolve(t, first_hit);
  }

 private:
  static constexpr std::int32_t unknown = -2;
  static constexpr std::int32_t dead = -1;

  struct item {
    std::uint32_t node;
    std::uint32_t state;
    std::uint32_t depth;
    std::uint32_t lo, hi;  // the node's children
    std::uint8_t label;
    bool final;
  };

  // The state of a row (cells packed one per byte), made on first sight.
  int intern(std::uint64_t row) {
    std::size_t h = static_cast<std::size_t>((row * 0x9E3779B97F4A7C15ull) >> 40);
    for (;; ++h) {
      h &= table_.size() - 1;
      if (table_[h] < 0) break;
      if (rows_[static_cast<std::size_t>(table_[h])] == row) return table_[h];
    }
    const auto id = static_cast<std::int32_t>(rows_.size());
    table_[h] = id;
    rows_.push_back(row);
    dist_.push_back(static_cast<std::uint8_t>((row >> (8 * m_)) & 0xff));
    next_.resize(next_.size() + classes_, unknown);
    if (2 * rows_.size() > table_.size()) rehash();
    return id;
  }

  void rehash() {
    std::vector<std::int32_t> bigger(2 * table_.size(), -1);
    for (std::size_t id = 0; id < rows_.size(); ++id) {
      std::size_t h = static_cast<std::size_t>((rows_[id] * 0x9E3779B97F4A7C15ull) >> 40);
      for (;; ++h) {
        h &= bigger.size() - 1;
        if (bigger[h] < 0) break;
      }
      bigger[h] = static_cast<std::int32_t>(id);
    }
    table_.swap(bigger);
  }

  // The move of state s on class cl: the next row, or dead when no cell is within k.
  std::int32_t step(std::uint32_t s, std::uint8_t cl) {
    const std::uint64_t r = rows_[s];
    const std::uint32_t mask = masks_[cl];
    auto cell = [r](int i) { return static_cast<int>((r >> (8 * i)) & 0xff); };
    const int inf = inf_;
    int left = std::min(cell(0) + 1, inf);
    std::uint64_t out = static_cast<std::uint64_t>(left);
    int low = left;
    for (int i = 1; i <= m_; ++i) {
      int v = cell(i - 1) + (((mask >> (i - 1)) & 1u) != 0 ? 0 : 1);
      v = std::min({v, cell(i) + 1, left + 1, inf});
      out |= static_cast<std::uint64_t>(v) << (8 * i);
      low = std::min(low, v);
      left = v;
    }
    const std::int32_t to = low > k_ ? dead : intern(out);
    next_[std::size_t{s} * classes_ + cl] = to;
    return to;
  }

  std::uint8_t cls_[256] = {};
  std::vector<std::uint32_t> masks_;
  std::size_t classes_ = 1;
  std::vector<std::uint64_t> rows_;
  std::vector<std::uint8_t> dist_;
  std::vector<std::int32_t> next_;
  std::vector<std::int32_t> table_;
  std::vector<std::uint8_t> path_;
  std::vector<item> stack_;
  std::uint8_t inf_ = 1;
  int m_ = 0;
  int k_ = 0;
};

/// The scratch of a query: the walkers and their buffers.
struct scratch {
  walker walk;
  row_automaton_walker rows;
};

/// A thread's scratch, lent to one query at a time and kept between queries, so that a query
/// allocates nothing once its thread has run one as large (a fresh scratch cost a tenth of a
/// query at k = 2 on the word list and a quarter at k = 1, with cold caches). A nested lease,
/// which no query makes, would get a scratch of its own. A scratch holding more than
/// `keep_bytes` is released when the lease ends, so one huge query does not pin memory.
class scratch_lease {
 public:
  scratch_lease() {
    // After the thread's slot is destroyed (a query from the destructor of a thread_local or,
    // on the main thread, a static object), a query gets a scratch of its own.
    if (!slot_gone()) {
      thread_local slot mine;
      if (!mine.busy) {
        slot_ = &mine;
        mine.busy = true;
        return;
      }
    }
    own_ = std::make_unique<scratch>();
  }
  ~scratch_lease() {
    if (slot_ == nullptr) return;
    if (slot_->s.walk.held_bytes() > keep_bytes) slot_->s = scratch{};
    slot_->busy = false;
  }
  scratch_lease(const scratch_lease&) = delete;
  scratch_lease& operator=(const scratch_lease&) = delete;

  scratch& get() noexcept { return slot_ != nullptr ? slot_->s : *own_; }

 private:
  static constexpr std::size_t keep_bytes = std::size_t{1} << 24;
  // Trivially destructible, so readable for as long as the thread runs.
  static bool& slot_gone() noexcept {
    thread_local bool gone = false;
    return gone;
  }
  struct slot {
    scratch s;
    bool busy = false;
    slot() = default;
    slot(const slot&) = delete;
    slot& operator=(const slot&) = delete;
    ~slot() { slot_gone() = true; }
  };
  slot* slot_ = nullptr;
  std::unique_ptr<scratch> own_;
};

}  // namespace tolvex::detail::frozen
