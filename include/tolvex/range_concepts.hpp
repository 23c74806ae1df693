// The few range concepts and aliases the headers use, from <iterator> alone: <ranges>, where the
// standard ones live, brings the whole views library with it, which no Tolvex header needs and
// every includer would parse. Each is defined as the standard one is (the customisation points
// std::ranges::begin, end and size are available from <iterator>).
#pragma once

#include <iterator>
#include <utility>

namespace tolvex::detail {

/// std::ranges::iterator_t.
template <class R>
using range_iterator_t = decltype(std::ranges::begin(std::declval<R&>()));

/// std::ranges::range.
template <class R>
concept range = requires(R& r) {
  std::ranges::begin(r);
  std::ranges::end(r);
};

/// std::ranges::input_range.
template <class R>
concept input_range = range<R> && std::input_iterator<range_iterator_t<R>>;

/// std::ranges::forward_range.
template <class R>
concept forward_range = input_range<R> && std::forward_iterator<range_iterator_t<R>>;

/// std::ranges::sized_range.
template <class R>
concept sized_range = range<R> && requires(R& r) {
  std::ranges::size(r);
};

/// std::ranges::range_value_t.
template <range R>
using range_value_t = std::iter_value_t<range_iterator_t<R>>;

/// std::ranges::range_reference_t.
template <range R>
using range_reference_t = std::iter_reference_t<range_iterator_t<R>>;

}  // namespace tolvex::detail
