// The small multiples of one point per lane in cached form, for the vector
// verification kernels' per-lane tables, written once for every lane width.
// Even multiples double half their index and odd ones add the point to the
// even one below, so the dependency chain stays short (4 operations deep for
// 8 multiples, 6 for 16) where adding the point again and again would make it
// as long as the table. Each multiple is kept extended (a doubling reads X,
// Y, Z) and in sum form (its table entry and the next odd addition start
// from it).
//
// A backend instantiates store_cached_multiples in its kernel's translation
// unit (with its instruction-set flags) with a policy `Points` of internal
// linkage, so no instantiation is shared between backends. Points has the
// types Extended, SumForm and Cached and the functions sum_form(p) (extended
// to sum form), cached(s) (sum form to cached), doubled(p) (2p, extended in
// and out) and plus(s, q) (a sum form plus a cached point, extended out).
//
// Thread-safety: pure over its arguments, apart from what `store` does.
// Constant-time: the same operations whatever the values.
#pragma once

namespace torvel::ed25519::backend {

// Calls store(j, entry) with entry = j * point in cached form for j = 1 ..
// N - 1, in that order; entry 0, the identity, is the caller's to store.
// Cost: N / 2 doublings, N / 2 - 1 additions, N - 1 conversions to sum form
// and to cached form. Always inlined, so the kernel compiles as if the loop
// were written in it.
template <int N, class Points, class Store>
[[gnu::always_inline]] inline void store_cached_multiples(const Points& points,
                                                           const typename Points::Extended& point, Store&& store) {
  static_assert(N >= 2);
  typename Points::Extended multiples[N];
  typename Points::SumForm sum_forms[N];
  multiples[1] = point;
  sum_forms[1] = points.sum_form(point);
  const typename Points::Cached point_cached = points.cached(sum_forms[1]);
  store(1, point_cached);
  for (int j = 2; j < N; ++j) {
    multiples[j] = j % 2 == 0 ? points.doubled(multiples[j / 2]) : points.plus(sum_forms[j - 1], point_cached);
    sum_forms[j] = points.sum_form(multiples[j]);
    store(j, points.cached(sum_forms[j]));
  }
}

}  // namespace torvel::ed25519::backend
