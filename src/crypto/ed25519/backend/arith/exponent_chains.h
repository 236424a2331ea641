// The fixed addition chains of GF(2^255 - 19) that inversion and square
// roots use, written once over a field policy so that the portable field and
// the vector fields run the same chain. Free of intrinsics.
//
// Field has: Fe, its (tight) element type; square(a), square_n(a, n) (a
// squared n times) and mul(a, b), each returning Fe from tight or loose
// operands.
//
// Thread-safety: pure functions. Constant-time: a fixed sequence of
// operations whatever the value.
#pragma once

namespace torvel::ed25519::backend::arith {

// z^(2^250 - 1), and *z11 = z^11 on the way. Cost: 249 squarings and 10
// multiplications.
template <class Field, class In>
typename Field::Fe pow_2_250_minus_1(const In& z, typename Field::Fe* z11) {
  using Fe = typename Field::Fe;
  const Fe z2 = Field::square(z);                          // 2
  const Fe z9 = Field::mul(Field::square_n(z2, 2), z);     // 9
  *z11 = Field::mul(z9, z2);                               // 11
  const Fe z_5_0 = Field::mul(Field::square(*z11), z9);    // 2^5 - 1
  const Fe z_10_0 = Field::mul(Field::square_n(z_5_0, 5), z_5_0);
  const Fe z_20_0 = Field::mul(Field::square_n(z_10_0, 10), z_10_0);
  const Fe z_40_0 = Field::mul(Field::square_n(z_20_0, 20), z_20_0);
  const Fe z_50_0 = Field::mul(Field::square_n(z_40_0, 10), z_10_0);
  const Fe z_100_0 = Field::mul(Field::square_n(z_50_0, 50), z_50_0);
  const Fe z_200_0 = Field::mul(Field::square_n(z_100_0, 100), z_100_0);
  return Field::mul(Field::square_n(z_200_0, 50), z_50_0);  // 2^250 - 1
}

// z^(p - 2) = z^-1 (0 gives 0). Cost: 254 squarings and 11 multiplications.
template <class Field, class In>
typename Field::Fe invert_chain(const In& z) {
  typename Field::Fe z11;
  const typename Field::Fe t = pow_2_250_minus_1<Field>(z, &z11);
  return Field::mul(Field::square_n(t, 5), z11);  // 2^255 - 32 + 11 = p - 2
}

// z^((p - 5) / 8) = z^(2^252 - 3), the core of square roots. Cost: 251
// squarings and 11 multiplications.
template <class Field, class In>
typename Field::Fe pow22523_chain(const In& z) {
  typename Field::Fe z11;
  const typename Field::Fe t = pow_2_250_minus_1<Field>(z, &z11);
  return Field::mul(Field::square_n(t, 2), z);  // 2^252 - 4 + 1
}

}  // namespace torvel::ed25519::backend::arith
