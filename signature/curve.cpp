// Edwards25519 arithmetic: the curve constants, x recovery, point decoding and encoding, the
// unified addition and double-and-add scalar multiplication. Variable time throughout: every input
// is public.
#include <algorithm>
#include <string_view>

#include "signature/curve_fe.h"

namespace signature {
namespace {

using curve_fe::FePoint;
using field::Fe;

// Little-endian 256-bit helpers for the start-up values.
Bytes32 pow2(int e) {
    Bytes32 r{};
    r[e / 8] = uint8_t(1u << (e % 8));
    return r;
}

Bytes32 add_bytes(const Bytes32& a, const Bytes32& b) {
    Bytes32 r{};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned s = a[i] + b[i] + carry;
        r[i] = uint8_t(s);
        carry = s >> 8;
    }
    return r;
}

Bytes32 sub_small(const Bytes32& a, unsigned n) {
    Bytes32 r = a;
    for (int i = 0; i < 32 && n; ++i) {
        int v = int(r[i]) - int(n & 0xff);
        n >>= 8;
        if (v < 0) {
            v += 256;
            ++n;
        }
        r[i] = uint8_t(v);
    }
    return r;
}

Bytes32 shr(const Bytes32& a, int s) {
    Bytes32 r{};
    for (int i = 0; i < 32; ++i) {
        unsigned lo = a[i] >> s;
        unsigned hi = i + 1 < 32 ? (a[i + 1] << (8 - s)) & 0xff : 0;
        r[i] = uint8_t(lo | hi);
    }
    return r;
}

Bytes32 from_decimal(std::string_view digits) {
    Bytes32 r{};
    for (char c : digits) {
        unsigned carry = unsigned(c - '0');
        for (auto& byte : r) {
            unsigned v = byte * 10u + carry;
            byte = uint8_t(v);
            carry = v >> 8;
        }
    }
    return r;
}

bool less_than(const Bytes32& a, const Bytes32& b) {
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

// xrec with the constants given, so that the start-up can use it before they are published. The
// candidate root x = xx^((p+3)/8) of xx = (y*y - 1) * (d*y*y + 1)^(p-2) is taken times I when its
// square misses xx; a square that still misses, or x = 0 with sign 1, is a bad point; x becomes
// p - x when its parity is not sign.
Fe xrec_with(const Fe& y, int sign, const Fe& d, const Fe& i) {
    Fe yy = field::sq(y);
    Fe xx = field::mul(field::sub(yy, field::fe(1)),
                       field::invert(field::add(field::mul(d, yy), field::fe(1))));
    Fe x = field::pow_p38(xx);
    if (!field::is_zero(field::sub(field::sq(x), xx))) x = field::mul(x, i);
    if (!field::is_zero(field::sub(field::sq(x), xx))) throw BadPoint();
    x = field::canonical(x);
    if (field::is_zero(x) && sign != 0) throw BadPoint();
    if (int(x.v[0] & 1) != sign) x = field::canonical(field::sub(field::fe(0), x));
    return x;
}

struct AllConstants {
    CurveConstants bytes;
    curve_fe::FeConstants fe;
};

Point to_point(const FePoint& p) {
    return {field::to_bytes(p.X), field::to_bytes(p.Y), field::to_bytes(p.Z), field::to_bytes(p.T)};
}

FePoint to_fe(const Point& p) {
    return {field::from_bytes(p.X), field::from_bytes(p.Y), field::from_bytes(p.Z),
            field::from_bytes(p.T)};
}

// The constants, each from those before it: d = -121665/121666 and I, a square root of -1, are
// needed by xrec, which gives the even x of the base point from its y = 4/5.
AllConstants compute_constants() {
    AllConstants c;
    Bytes32 p = sub_small(pow2(255), 19);
    c.bytes.P = p;
    c.bytes.L = add_bytes(pow2(252), from_decimal("27742317777372353535851937790883648493"));
    Bytes32 p_minus_2 = sub_small(p, 2);
    Fe d = field::sub(field::fe(0),
                      field::mul(field::fe(121665), field::pow(field::fe(121666), p_minus_2)));
    c.bytes.D = field::to_bytes(d);
    Fe i = field::pow(field::fe(2), shr(sub_small(p, 1), 2));
    c.bytes.I = field::to_bytes(i);
    Fe by = field::mul(field::fe(4), field::pow(field::fe(5), p_minus_2));
    c.bytes.By = field::to_bytes(by);
    Fe bx = xrec_with(by, 0, d, i);
    c.bytes.Bx = field::to_bytes(bx);
    FePoint b{bx, field::canonical(by), field::fe(1), field::canonical(field::mul(bx, by))};
    c.bytes.B = to_point(b);
    c.fe = {field::canonical(d), field::canonical(i), b};
    return c;
}

const AllConstants& all_constants() {
    static const AllConstants c = compute_constants();
    return c;
}

}  // namespace

namespace curve_fe {

const FeConstants& constants() { return all_constants().fe; }

Fe xrec(const Fe& y, int sign) {
    const FeConstants& c = constants();
    return xrec_with(y, sign, c.d, c.i);
}

// 32 bytes: bit 255 is the sign of x, the low 255 bits are y, which must lie below p (it is never
// reduced); the point is (x, y, 1, x*y) with x = xrec(y, sign). Anything else is a bad point.
FePoint dec(std::span<const uint8_t> bs) {
    if (bs.size() != 32) throw BadPoint();
    Bytes32 y;
    std::copy(bs.begin(), bs.end(), y.begin());
    int sign = y[31] >> 7;
    y[31] &= 0x7f;
    if (!less_than(y, all_constants().bytes.P)) throw BadPoint();
    Fe fy = field::from_bytes(y);
    Fe x = xrec(fy, sign);
    return {x, fy, field::fe(1), field::mul(x, fy)};
}

// y = Y/Z with the parity of x = X/Z in bit 255; T is not read.
Bytes32 enc(const FePoint& pt) {
    Fe zi = field::invert(pt.Z);
    Fe x = field::canonical(field::mul(pt.X, zi));
    Bytes32 out = field::to_bytes(field::mul(pt.Y, zi));
    out[31] |= uint8_t((x.v[0] & 1) << 7);
    return out;
}

namespace {

// The unified addition (extended coordinates, a = -1), complete for every pair of curve points:
//   A = (Y1-X1)(Y2-X2), B = (Y1+X1)(Y2+X2), C = 2 T1 T2 d, Dd = 2 Z1 Z2,
//   E = B-A, F = Dd-C, G = Dd+C, H = B+A; the sum is (EF, GH, FG, EH).
// With `twice` the operands are one point, and its four products are taken as squares. One body
// serves both: a copy of its own for the doubling made ed_verify measurably slower.
FePoint unified_sum(const FePoint& a, const FePoint& b, bool twice) {
    using namespace field;
    Fe A, B, tt, zz;
    if (twice) {
        A = sq(sub(a.Y, a.X));
        B = sq(add(a.Y, a.X));
        tt = sq(a.T);
        zz = sq(a.Z);
    } else {
        A = mul(sub(a.Y, a.X), sub(b.Y, b.X));
        B = mul(add(a.Y, a.X), add(b.Y, b.X));
        tt = mul(a.T, b.T);
        zz = mul(a.Z, b.Z);
    }
    Fe c1 = mul(tt, constants().d);
    Fe C = add(c1, c1);
    Fe Dd = add(zz, zz);
    Fe E = sub(B, A), F = sub(Dd, C), G = add(Dd, C), H = add(B, A);
    return {mul(E, F), mul(G, H), mul(F, G), mul(E, H)};
}

}  // namespace

FePoint add(const FePoint& a, const FePoint& b) { return unified_sum(a, b, false); }

FePoint doubled(const FePoint& a) { return unified_sum(a, a, true); }

// k * pt by double-and-add from the least significant bit of k: pt is doubled once per bit, and
// added into the result for every set bit; k = 0 gives the identity (0, 1, 1, 0). The doubling
// after the top bit could reach no sum and is left out. The time depends on k, which is public.
FePoint mul(std::span<const uint8_t> k_le, const FePoint& pt) {
    FePoint q{field::fe(0), field::fe(1), field::fe(1), field::fe(0)};
    size_t top = k_le.size();
    while (top > 0 && k_le[top - 1] == 0) --top;
    if (top == 0) return q;
    int top_bit = 7;
    while (!((k_le[top - 1] >> top_bit) & 1)) --top_bit;
    const size_t nbits = (top - 1) * 8 + size_t(top_bit) + 1;
    FePoint p = pt;
    for (size_t bit = 0; bit < nbits; ++bit) {
        if ((k_le[bit / 8] >> (bit % 8)) & 1) q = add(q, p);
        if (bit + 1 < nbits) p = doubled(p);
    }
    return q;
}

}  // namespace curve_fe

const CurveConstants& curve() { return all_constants().bytes; }

Bytes32 xrec(const Bytes32& y, int sign) {
    return field::to_bytes(curve_fe::xrec(field::from_bytes(y), sign));
}

Point dec(std::span<const uint8_t> bs) { return to_point(curve_fe::dec(bs)); }

Bytes32 enc(const Point& pt) { return curve_fe::enc(to_fe(pt)); }

Point add(const Point& a, const Point& b) { return to_point(curve_fe::add(to_fe(a), to_fe(b))); }

Point mul(std::span<const uint8_t> k_le, const Point& pt) {
    return to_point(curve_fe::mul(k_le, to_fe(pt)));
}

}  // namespace signature
