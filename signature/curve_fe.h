// The curve operations on field elements: the arithmetic of curve.h converts to and from them, and
// the signature check keeps its points in this form throughout.
#pragma once

#include <span>

#include "signature/curve.h"
#include "signature/field.h"

namespace signature::curve_fe {

struct FePoint {
    field::Fe X, Y, Z, T;
};

struct FeConstants {
    field::Fe d, i;
    FePoint B;
};
const FeConstants& constants();

field::Fe xrec(const field::Fe& y, int sign);  // throws BadPoint
FePoint dec(std::span<const uint8_t> bs);      // throws BadPoint
Bytes32 enc(const FePoint& pt);
FePoint add(const FePoint& a, const FePoint& b);
FePoint doubled(const FePoint& a);  // add(a, a), its products taken as squares
FePoint mul(std::span<const uint8_t> k_le, const FePoint& pt);

}  // namespace signature::curve_fe
