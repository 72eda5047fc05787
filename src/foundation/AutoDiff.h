// ngstd::AutoDiff<D,SCAL>: forward-mode automatic differentiation number, a
// value with its derivatives with respect to D independent variables. Every
// operation applies the chain rule to all derivatives in one straight pass.
// Seeding variable k: construct from the value, then set derivatives[k] = 1.
#pragma once

#include <cmath>

namespace ngstd {

// Carries a value and its D partial derivatives through ordinary arithmetic, so a formula written
// once yields its result and its gradient together. Seeded inputs enter, the operators combine
// values and derivative arrays by the rule of each operation, and the gradient is read from the
// result. Division by an AutoDiff is built from Inv and a product, so its rule lives in one place.
// The numbers share no state; the derivatives are stored inside the object.
template <int D, typename SCAL = double>
class AutoDiff
{
public:
    SCAL value;          //!< function value
    SCAL derivatives[D]; //!< derivatives[i]: derivative with respect to independent variable i

    //! value 0, derivatives 0
    AutoDiff() : value(0)
    {
        for (int i = 0; i < D; i++) { derivatives[i] = 0; }
    }

    //! a constant: derivatives 0
    AutoDiff(SCAL constant) : value(constant)
    {
        // The constructor also serves as implicit conversion, so assigning a plain SCAL to a
        // variable clears its derivatives, including a seed set earlier.
        for (int i = 0; i < D; i++) { derivatives[i] = 0; }
    }

    SCAL Value() const { return value; }
    SCAL& Value() { return value; }
    SCAL DValue(int i) const { return derivatives[i]; }
    // Writable access: x.DValue(k) = 1 seeds variable k. The index must lie in 0 .. D-1 and is not
    // tested.
    SCAL& DValue(int i) { return derivatives[i]; }

    AutoDiff& operator+=(const AutoDiff& b)
    {
        value += b.value;
        for (int i = 0; i < D; i++) { derivatives[i] += b.derivatives[i]; }
        return *this;
    }

    AutoDiff& operator-=(const AutoDiff& b)
    {
        value -= b.value;
        for (int i = 0; i < D; i++) { derivatives[i] -= b.derivatives[i]; }
        return *this;
    }

    AutoDiff& operator+=(SCAL c)
    {
        value += c;
        return *this;
    }

    AutoDiff& operator-=(SCAL c)
    {
        value -= c;
        return *this;
    }

    //! product rule, derivatives from the old values
    AutoDiff& operator*=(const AutoDiff& b)
    {
        // Must run before value is updated. Both operands are read before an entry is written, so
        // x *= x works: value 3 and derivative 1 give 3*1 + 3*1 = 6, then value 9.
        for (int i = 0; i < D; i++) { derivatives[i] = value * b.derivatives[i] + b.value * derivatives[i]; }
        value *= b.value;
        return *this;
    }

    AutoDiff& operator*=(SCAL c)
    {
        value *= c;
        for (int i = 0; i < D; i++) { derivatives[i] *= c; }
        return *this;
    }
};

template <int D, typename SCAL>
AutoDiff<D, SCAL> operator+(const AutoDiff<D, SCAL>& a, const AutoDiff<D, SCAL>& b)
{
    AutoDiff<D, SCAL> r(a.value + b.value);
    for (int i = 0; i < D; i++) { r.derivatives[i] = a.derivatives[i] + b.derivatives[i]; }
    return r;
}

// Both arguments take part in deducing SCAL, so c must have exactly that type: with double, a +
// 1.0 compiles and a + 1 does not. The same holds for the other mixed binary operators.
template <int D, typename SCAL>
AutoDiff<D, SCAL> operator+(const AutoDiff<D, SCAL>& a, SCAL c)
{
    AutoDiff<D, SCAL> r(a);
    r.value += c;
    return r;
}

template <int D, typename SCAL>
AutoDiff<D, SCAL> operator+(SCAL c, const AutoDiff<D, SCAL>& a)
{
    return a + c;
}

template <int D, typename SCAL>
AutoDiff<D, SCAL> operator-(const AutoDiff<D, SCAL>& a, const AutoDiff<D, SCAL>& b)
{
    AutoDiff<D, SCAL> r(a.value - b.value);
    for (int i = 0; i < D; i++) { r.derivatives[i] = a.derivatives[i] - b.derivatives[i]; }
    return r;
}

template <int D, typename SCAL>
AutoDiff<D, SCAL> operator-(const AutoDiff<D, SCAL>& a, SCAL c)
{
    AutoDiff<D, SCAL> r(a);
    r.value -= c;
    return r;
}

// Subtracting a turns the sign of its derivatives: c = 5 and a = 2 with derivative 1 give value 3,
// derivative -1.
template <int D, typename SCAL>
AutoDiff<D, SCAL> operator-(SCAL c, const AutoDiff<D, SCAL>& a)
{
    AutoDiff<D, SCAL> r(c - a.value);
    for (int i = 0; i < D; i++) { r.derivatives[i] = -a.derivatives[i]; }
    return r;
}

template <int D, typename SCAL>
AutoDiff<D, SCAL> operator-(const AutoDiff<D, SCAL>& a)
{
    AutoDiff<D, SCAL> r(-a.value);
    for (int i = 0; i < D; i++) { r.derivatives[i] = -a.derivatives[i]; }
    return r;
}

//! value a*b, derivative a*db + b*da
template <int D, typename SCAL>
AutoDiff<D, SCAL> operator*(const AutoDiff<D, SCAL>& a, const AutoDiff<D, SCAL>& b)
{
    AutoDiff<D, SCAL> r(a.value * b.value);
    for (int i = 0; i < D; i++) { r.derivatives[i] = a.value * b.derivatives[i] + b.value * a.derivatives[i]; }
    return r;
}

template <int D, typename SCAL>
AutoDiff<D, SCAL> operator*(SCAL c, const AutoDiff<D, SCAL>& a)
{
    AutoDiff<D, SCAL> r(c * a.value);
    for (int i = 0; i < D; i++) { r.derivatives[i] = c * a.derivatives[i]; }
    return r;
}

template <int D, typename SCAL>
AutoDiff<D, SCAL> operator*(const AutoDiff<D, SCAL>& a, SCAL c)
{
    return c * a;
}

//! reciprocal: value 1/a, derivative -da/(a*a); no test for a == 0
template <int D, typename SCAL>
AutoDiff<D, SCAL> Inv(const AutoDiff<D, SCAL>& a)
{
    AutoDiff<D, SCAL> r(1 / a.value);
    // Squared once, outside the loop. For a = 4 with derivative 1 the value is 0.25 and the
    // derivative -1/16 = -0.0625.
    const SCAL aa = a.value * a.value;
    for (int i = 0; i < D; i++) { r.derivatives[i] = -(a.derivatives[i] / aa); }
    return r;
}

//! quotients are products with the reciprocal
template <int D, typename SCAL>
AutoDiff<D, SCAL> operator/(const AutoDiff<D, SCAL>& a, const AutoDiff<D, SCAL>& b)
{
    // The product rule turns this into a*(-db/(b*b)) + da/b: a = 6, da = 0, b = 2, db = 1 give
    // value 3, derivative -1.5.
    return a * Inv(b);
}

template <int D, typename SCAL>
AutoDiff<D, SCAL> operator/(SCAL c, const AutoDiff<D, SCAL>& a)
{
    return c * Inv(a);
}

template <int D, typename SCAL>
AutoDiff<D, SCAL> operator/(const AutoDiff<D, SCAL>& a, SCAL c)
{
    // A constant divisor needs no Inv. Multiplying by the reciprocal can round differently from
    // dividing each entry by c.
    return (1 / c) * a;
}

//! value sqrt(a), derivative (0.5/sqrt(a))*da; no test for a < 0
template <int D, typename SCAL>
AutoDiff<D, SCAL> sqrt(const AutoDiff<D, SCAL>& a)
{
    using std::sqrt;
    AutoDiff<D, SCAL> r(sqrt(a.value));
    // Reuses the root just computed: a = 9 gives 0.5/3, about 0.167. At a == 0 the floating-point
    // factor is infinite, and a zero derivative becomes NaN.
    const SCAL factor = 0.5 / r.value;
    for (int i = 0; i < D; i++) { r.derivatives[i] = factor * a.derivatives[i]; }
    return r;
}

} // namespace ngstd

