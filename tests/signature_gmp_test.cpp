// Differential test of the curve arithmetic: the same algorithms over GMP's exact integers,
// step by step as the arithmetic defines them, must give the same results on boundary and
// random values, including operands at the top of the 256-bit interface.
#include <gmpxx.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "signature/curve.h"
#include "signature/signature.h"
#include "tests/signature_test_util.h"

using namespace signature;

namespace {

// Runs the curve functions twice, once in the implementation and once in Ref, a plain version over
// exact integers, and expects equal results. Values cross between the two through num() and
// bytes(), points through to_ref() and from_ref(). Refusals are compared too: RefBadPoint and
// BadPoint both become an empty optional. Add and Mul compare whole coordinate tuples, not just
// encodings, so the two sides have to perform equivalent steps. Random input comes from one shared
// generator with a fixed seed, so the values a test sees depend on which tests ran before it.
struct RefBadPoint {};

mpz_class num(std::span<const uint8_t> le) {
    mpz_class r;
    if (!le.empty()) mpz_import(r.get_mpz_t(), le.size(), -1, 1, 0, 0, le.data());
    return r;
}

Bytes32 bytes(const mpz_class& v) {
    Bytes32 out{};
    // mpz_export writes as many bytes as the value needs and drops the sign, so a longer value
    // would run past the 32 bytes of out and a negative one would come back positive.
    if (v < 0 || mpz_sizeinbase(v.get_mpz_t(), 2) > 256) {
        ADD_FAILURE() << "not a 256-bit value: " << v.get_str(16);
        return out;
    }
    size_t count = 0;
    mpz_export(out.data(), &count, -1, 1, 0, 0, v.get_mpz_t());
    return out;
}

mpz_class pow2(unsigned e) {
    mpz_class r;
    mpz_ui_pow_ui(r.get_mpz_t(), 2, e);
    return r;
}

// Least non-negative residue, also for negative operands.
mpz_class mod(const mpz_class& a, const mpz_class& m) {
    mpz_class r;
    // The remainder operator keeps the sign of a: -3 % 19 is -3, while this gives 16, as the
    // subtractions in add() need.
    mpz_fdiv_r(r.get_mpz_t(), a.get_mpz_t(), m.get_mpz_t());
    return r;
}

mpz_class powm(const mpz_class& b, const mpz_class& e, const mpz_class& m) {
    mpz_class r;
    mpz_powm(r.get_mpz_t(), b.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
    return r;
}

struct RefPoint {
    mpz_class X, Y, Z, T;
};

struct Ref {
    mpz_class P, L, D, I, By, Bx;
    RefPoint B;

    Ref() {
        // The order matters: xrec() reads P, D and I, so Bx comes after them. Raising to P - 2
        // inverts modulo the prime P, which makes By = 4/5. 2 is not a square mod P, so 2^((P - 1)
        // / 4) squares to -1.
        P = pow2(255) - 19;
        L = pow2(252) + mpz_class("27742317777372353535851937790883648493");
        D = mod(-121665 * powm(121666, P - 2, P), P);
        I = powm(2, (P - 1) / 4, P);
        By = mod(4 * powm(5, P - 2, P), P);
        Bx = xrec(By, 0);
        B = {Bx, By, 1, mod(Bx * By, P)};
    }

    mpz_class xrec(const mpz_class& y, int sign) const {
        mpz_class xx = mod((y * y - 1) * powm(D * y * y + 1, P - 2, P), P);
        mpz_class x = powm(xx, (P + 3) / 8, P);
        if (mod(x * x - xx, P) != 0) x = mod(x * I, P);
        if (mod(x * x - xx, P) != 0) throw RefBadPoint{};
        if (x == 0 && sign != 0) throw RefBadPoint{};
        // P is odd, so P - x has the other parity. x = 0 gets here with sign 0 alone and stays 0,
        // so the result is below P.
        if (mpz_class(x % 2) != sign) x = P - x;
        return x;
    }

    RefPoint dec(std::span<const uint8_t> bs) const {
        if (bs.size() != 32) throw RefBadPoint{};
        mpz_class n = num(bs);
        int sign = int(mpz_class(n >> 255).get_si());
        mpz_class y = n & (pow2(255) - 1);
        if (y >= P) throw RefBadPoint{};
        mpz_class x = xrec(y, sign);
        return {x, y, 1, mod(x * y, P)};
    }

    Bytes32 enc(const RefPoint& pt) const {
        // A Z that is 0 mod P has no inverse; the power then gives 0 and the encoding is 32 zero
        // bytes. The odd tuples can reach this case.
        mpz_class zi = powm(pt.Z, P - 2, P);
        mpz_class x = mod(pt.X * zi, P), y = mod(pt.Y * zi, P);
        mpz_class n = y | (mpz_class(x & 1) << 255);
        return bytes(n);
    }

    RefPoint add(const RefPoint& a, const RefPoint& b) const {
        mpz_class A = mod((a.Y - a.X) * (b.Y - b.X), P);
        mpz_class Bb = mod((a.Y + a.X) * (b.Y + b.X), P);
        mpz_class C = mod(2 * a.T * b.T * D, P);
        mpz_class Dd = mod(2 * a.Z * b.Z, P);
        // These may be negative or above P; the products below are reduced. For the identity plus
        // itself A = Bb = 1, C = 0 and Dd = 2, so E = 0, F = G = H = 2, and the sum is (0, 4, 4,
        // 0).
        mpz_class E = Bb - A, F = Dd - C, G = Dd + C, H = Bb + A;
        return {mod(E * F, P), mod(G * H, P), mod(F * G, P), mod(E * H, P)};
    }

    // RFC 8032 section 5.1.4, the separate doubling formulas.
    RefPoint dbl(const RefPoint& a) const {
        // T is not read, and add(a, a) gives -4 times each of these coordinates mod P. That
        // relation needs a point on the curve, so the Add test compares encodings here and leaves
        // the odd tuples out.
        mpz_class A = a.X * a.X, Bb = a.Y * a.Y, C = 2 * a.Z * a.Z;
        mpz_class H = A + Bb, E = H - (a.X + a.Y) * (a.X + a.Y), G = A - Bb, F = C + G;
        return {mod(E * F, P), mod(G * H, P), mod(F * G, P), mod(E * H, P)};
    }

    // Goes from the lowest bit up: for k = 5 it adds pt, doubles twice and adds 4 pt. k = 0
    // returns the identity untouched. k must not be negative, since shifting -1 right leaves -1
    // and the loop would not end.
    RefPoint mul(mpz_class k, RefPoint pt) const {
        RefPoint q{0, 1, 1, 0};
        while (k != 0) {
            if (mpz_odd_p(k.get_mpz_t())) q = add(q, pt);
            pt = add(pt, pt);
            k >>= 1;
        }
        return q;
    }
};

const Ref& ref() {
    static const Ref r;
    return r;
}

RefPoint to_ref(const Point& p) { return {num(p.X), num(p.Y), num(p.Z), num(p.T)}; }
Point from_ref(const RefPoint& p) { return {bytes(p.X), bytes(p.Y), bytes(p.Z), bytes(p.T)}; }

std::mt19937_64 rng(20250101);

std::vector<uint8_t> random_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

Bytes32 random32() {
    auto v = random_bytes(32);
    Bytes32 b;
    std::copy(v.begin(), v.end(), b.begin());
    return b;
}

// Boundary integers of the field and of the 256-bit interface.
std::vector<mpz_class> boundaries() {
    const mpz_class& p = ref().P;
    return {0,
            1,
            2,
            18,
            19,
            p - 2,
            p - 1,
            p,
            p + 1,
            p + 18,
            pow2(255) - 1,
            pow2(255),
            pow2(255) + 19,
            pow2(256) - 1,
            pow2(254),
            pow2(204) - 1,
            pow2(51),
            pow2(51) - 1};
}

// Random curve points as mul of B by random scalars, and two special ones.
std::vector<Point> random_points(int n) {
    std::vector<Point> pts = {curve().B, from_ref(RefPoint{0, 1, 1, 0})};
    for (int i = 0; i < n; ++i) {
        mpz_class k = num(random_bytes(32)) % ref().L;
        pts.push_back(from_ref(ref().mul(k, ref().B)));
    }
    return pts;
}

// Two empty results compare equal, an empty one and a value do not, so both sides must refuse the
// same input. Other exceptions pass through and fail the test.
template <class F>
std::optional<decltype(std::declval<F>()())> ref_try(F f) {
    try {
        return f();
    } catch (const RefBadPoint&) {
        return std::nullopt;
    }
}

template <class F>
std::optional<decltype(std::declval<F>()())> ours_try(F f) {
    try {
        return f();
    } catch (const BadPoint&) {
        return std::nullopt;
    }
}

TEST(SignatureGmp, Constants) {
    const Ref& r = ref();
    const CurveConstants& c = curve();
    EXPECT_EQ(c.P, bytes(r.P));
    EXPECT_EQ(c.L, bytes(r.L));
    EXPECT_EQ(c.D, bytes(r.D));
    EXPECT_EQ(c.I, bytes(r.I));
    EXPECT_EQ(c.By, bytes(r.By));
    EXPECT_EQ(c.Bx, bytes(r.Bx));
    EXPECT_EQ(c.B, from_ref(r.B));
}

TEST(SignatureGmp, Xrec) {
    std::vector<mpz_class> ys = boundaries();
    for (int i = 0; i < 300; ++i) ys.push_back(num(random_bytes(32)));
    ys.push_back(ref().By);
    for (const auto& y : ys) {
        for (int sign : {0, 1}) {
            auto want = ref_try([&] { return bytes(ref().xrec(y, sign)); });
            auto got = ours_try([&] { return xrec(bytes(y), sign); });
            EXPECT_EQ(got, want) << y.get_str(16) << " sign " << sign;
        }
    }
}

TEST(SignatureGmp, Dec) {
    std::vector<std::vector<uint8_t>> inputs;
    for (const auto& v : boundaries()) {
        Bytes32 b = bytes(v);
        inputs.emplace_back(b.begin(), b.end());
    }
    const mpz_class& p = ref().P;
    // k stops at 38 because p - 20 + 38 = 2^255 - 1; one more would carry into the sign bit, and
    // in the last form past 256 bits.
    for (int k = 0; k < 39; ++k) {  // y = k with the sign bit; y around p, either sign
        for (const mpz_class& v :
             std::vector<mpz_class>{pow2(255) + k, p - 20 + k, p - 20 + k + pow2(255)}) {
            Bytes32 b = bytes(v);
            inputs.emplace_back(b.begin(), b.end());
        }
    }
    for (int i = 0; i < 300; ++i) inputs.push_back(random_bytes(32));
    for (const Point& pt : random_points(40)) {
        Bytes32 e = enc(pt);
        inputs.emplace_back(e.begin(), e.end());
        // The flipped sign names the point with -x; for the identity x is 0, and both sides must
        // refuse it.
        e[31] ^= 0x80;
        inputs.emplace_back(e.begin(), e.end());
    }
    inputs.push_back(random_bytes(31));
    inputs.push_back(random_bytes(33));
    inputs.push_back({});
    for (const auto& in : inputs) {
        auto want = ref_try([&] { return from_ref(ref().dec(in)); });
        auto got = ours_try([&] { return dec(in); });
        EXPECT_EQ(got, want) << sigtest::hex(in);
    }
}

// Tuples that are not curve points and have coordinates anywhere in the 256-bit range still get
// the exact results: enc and add test nothing, and their formulas hold for any integers.
std::vector<Point> odd_tuples(int n) {
    std::vector<mpz_class> bs = boundaries();
    std::vector<Point> out;
    for (int i = 0; i < n; ++i) {
        auto pick = [&]() -> Bytes32 {
            return rng() % 2 ? bytes(bs[rng() % bs.size()]) : random32();
        };
        out.push_back({pick(), pick(), pick(), pick()});
    }
    Bytes32 top;
    top.fill(0xff);
    out.push_back({top, top, top, top});
    return out;
}

TEST(SignatureGmp, Enc) {
    std::vector<Point> pts = random_points(30);
    for (const Point& t : odd_tuples(200)) pts.push_back(t);
    for (const Point& pt : pts) EXPECT_EQ(enc(pt), ref().enc(to_ref(pt)));
}

TEST(SignatureGmp, Add) {
    std::vector<Point> pts = random_points(30);
    std::vector<Point> odd = odd_tuples(100);
    for (size_t i = 0; i < pts.size(); ++i) {
        const Point& a = pts[i];
        // With 32 points, i * 7 + 3 hits each index once and never i itself, since 6 * i + 3 is
        // odd. Point 0 meets 3, point 5 meets 38 % 32 = 6.
        const Point& b = pts[(i * 7 + 3) % pts.size()];
        EXPECT_EQ(add(a, b), from_ref(ref().add(to_ref(a), to_ref(b))));
        EXPECT_EQ(add(a, a), from_ref(ref().add(to_ref(a), to_ref(a))));
        // Doubling by the unified formula encodes like the RFC's separate doubling.
        EXPECT_EQ(enc(add(a, a)), ref().enc(ref().dbl(to_ref(a))));
    }
    for (size_t i = 0; i + 1 < odd.size(); ++i) {
        EXPECT_EQ(add(odd[i], odd[i + 1]), from_ref(ref().add(to_ref(odd[i]), to_ref(odd[i + 1]))));
        EXPECT_EQ(add(odd[i], odd[i]), from_ref(ref().add(to_ref(odd[i]), to_ref(odd[i]))));
    }
}

TEST(SignatureGmp, Mul) {
    std::vector<std::vector<uint8_t>> scalars = {{}, {0}, {1}, {2}, {3}, {0, 0, 0, 1}};
    for (const mpz_class& k :
         std::vector<mpz_class>{ref().L - 1, ref().L, ref().L + 1, pow2(253) - 1, pow2(256) - 1}) {
        Bytes32 b = bytes(k);
        scalars.emplace_back(b.begin(), b.end());
    }
    for (size_t n : {1, 5, 16, 31, 32, 32, 32, 40, 64}) scalars.push_back(random_bytes(n));
    std::vector<Point> pts = random_points(4);
    // Off the curve, L * pt need not be the identity, so reducing the scalar mod L or adding in
    // another order can show up as a different tuple.
    pts.push_back(odd_tuples(1)[0]);
    for (const auto& k : scalars) {
        for (const Point& pt : pts) {
            EXPECT_EQ(mul(k, pt), from_ref(ref().mul(num(k), to_ref(pt)))) << sigtest::hex(k);
        }
    }
}

// Signatures made with the exact arithmetic, then damaged: the check agrees with a check
// written over exact integers, including the reduction of the challenge mod L.
TEST(SignatureGmp, VerifyAgreesOnMadeSignatures) {
    const Ref& r = ref();
    auto h512 = [](const std::vector<uint8_t>& data) {
        uint8_t d[64];
        unsigned len = 0;
        EVP_Digest(data.data(), data.size(), d, &len, EVP_sha512(), nullptr);
        return num(std::span<const uint8_t>(d, 64));
    };
    auto ref_verify = [&](const std::vector<uint8_t>& pub, const std::vector<uint8_t>& msg,
                          const std::vector<uint8_t>& sig) -> bool {
        if (pub.size() != 32 || sig.size() != 64) return false;
        try {
            RefPoint a = r.dec(pub);
            RefPoint rr = r.dec(std::span(sig).first(32));
            mpz_class s = num(std::span(sig).subspan(32));
            // s + L solves the same equation, because L * B is the identity; this comparison alone
            // tells the two apart.
            if (s >= r.L) return false;
            std::vector<uint8_t> in(sig.begin(), sig.begin() + 32);
            in.insert(in.end(), pub.begin(), pub.end());
            in.insert(in.end(), msg.begin(), msg.end());
            // A damaged key may lie outside the group of order L, where k and k mod L can give
            // different points, so both checks must reduce.
            mpz_class k = h512(in) % r.L;
            return r.enc(r.mul(s, r.B)) == r.enc(r.add(rr, r.mul(k, a)));
        } catch (const RefBadPoint&) {
            return false;
        }
    };
    for (int i = 0; i < 12; ++i) {
        mpz_class a = num(random_bytes(32)) % r.L, nonce = num(random_bytes(32)) % r.L;
        Bytes32 pub = r.enc(r.mul(a, r.B)), rb = r.enc(r.mul(nonce, r.B));
        std::vector<uint8_t> msg = random_bytes(rng() % 200);
        std::vector<uint8_t> in(rb.begin(), rb.end());
        in.insert(in.end(), pub.begin(), pub.end());
        in.insert(in.end(), msg.begin(), msg.end());
        // With k as the reduced hash, s * B = nonce * B + k * a * B = R + k * A, the equation that
        // ref_verify tests.
        mpz_class s = (nonce + (h512(in) % r.L) * a) % r.L;
        std::vector<uint8_t> sig(rb.begin(), rb.end());
        Bytes32 sb = bytes(s);
        sig.insert(sig.end(), sb.begin(), sb.end());
        std::vector<uint8_t> pubv(pub.begin(), pub.end());
        EXPECT_TRUE(ed_verify(pubv, msg, sig));
        EXPECT_TRUE(ref_verify(pubv, msg, sig));
        for (int j = 0; j < 6; ++j) {
            std::vector<uint8_t> p2 = pubv, m2 = msg, s2 = sig;
            switch (j) {
                case 0: s2[rng() % 64] ^= uint8_t(1 << (rng() % 8)); break;
                case 1: p2[rng() % 32] ^= uint8_t(1 << (rng() % 8)); break;
                case 2: m2.push_back(uint8_t(rng())); break;
                case 3: {  // S + L: the same residue
                    Bytes32 sl = bytes(s + r.L);
                    std::copy(sl.begin(), sl.end(), s2.begin() + 32);
                    break;
                }
                case 4: s2[31] ^= 0x80; break;  // R with the other sign
                case 5: p2 = random_bytes(32); break;
            }
            // The two verdicts are compared with each other instead of with false, so a damaged
            // input needs no outcome known beforehand.
            EXPECT_EQ(ed_verify(p2, m2, s2), ref_verify(p2, m2, s2)) << i << "/" << j;
        }
    }
}

}  // namespace
