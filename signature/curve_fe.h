// The curve operations on field elements, shared by the public arithmetic and the signature check,
// which keeps its points in this form between steps.
#pragma once

#include <span>

#include "signature/field.h"
#include "signature/signature.h"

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
FePoint dec(std::span<const uint8_t> bs);       // throws BadPoint
Bytes32 enc(const FePoint& pt);
FePoint add(const FePoint& a, const FePoint& b);
FePoint mul(std::span<const uint8_t> k_le, const FePoint& pt);

}  // namespace signature::curve_fe
