// Range guards of the containers, vectors and matrices with starts, offsets and
// counts near the largest Index: a range start + count beyond the range of Index
// must be refused like any other range past the end (the sum must not wrap into
// an accepted value), and nothing is read or written.
#include <gtest/gtest.h>

#include "foundation/GeneralMatrix.h"
#include "foundation/GeneralMatrixEigenSparse.h"
#include "foundation/Matrix.h"
#include "foundation/ResizableArray.h"
#include "foundation/SlimVector.h"
#include "foundation/Vector.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Added to a positive start, this leaves the range of Index. A sum such as 2 + maxIndex typically
// wraps to a negative number, which a plain test for sum <= size would accept.
constexpr Index maxIndex = std::numeric_limits<Index>::max();

//! message of the std::runtime_error thrown by f, or "<no exception>"
std::string ThrownMessage(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        // Other exception types are not caught here and fail the test. The text is copied into the
        // returned string before the exception object is gone.
        return e.what();
    }
    // Differs from the expected messages, so a call that wrongly succeeds shows up as a mismatch.
    return "<no exception>";
}

// One refused call per row: f runs inside ThrownMessage, message is compared in full, and what
// names the row when it fails. Rewording a library message therefore means changing its row too.
struct Case {
    const char* what;
    std::function<void()> f;
    std::string message;
};

} // namespace

TEST(RangeGuards, HelpersNeverFormTheWrappingSum)
{
    EXPECT_TRUE(tobrel::RangeInBounds(0, 5, 5));
    // An empty range may start right behind the last item, but not further: start 6 with size 5 is
    // refused below.
    EXPECT_TRUE(tobrel::RangeInBounds(5, 0, 5));
    EXPECT_TRUE(tobrel::RangeInBounds(maxIndex, 0, maxIndex));
    // The sum 1 + (maxIndex - 1) is exactly maxIndex, the largest end that still fits.
    EXPECT_TRUE(tobrel::RangeInBounds(1, maxIndex - 1, maxIndex));
    EXPECT_FALSE(tobrel::RangeInBounds(2, maxIndex, 4));
    EXPECT_FALSE(tobrel::RangeInBounds(maxIndex, maxIndex, maxIndex));
    EXPECT_FALSE(tobrel::RangeInBounds(6, 0, 5));
    // The sums here and in the next line are both 0 and would pass a check of the end alone, so
    // negative starts and counts need their own test.
    EXPECT_FALSE(tobrel::RangeInBounds(-1, 1, 5));
    EXPECT_FALSE(tobrel::RangeInBounds(1, -1, 5));
    EXPECT_TRUE(tobrel::SumInRange(2, 2, 5));
    EXPECT_FALSE(tobrel::SumInRange(1, maxIndex, 5));
    EXPECT_FALSE(tobrel::SumInRange(maxIndex, maxIndex, maxIndex));
    // 3 - 4 = -1: a sum below zero is out of range as well, even without overflow.
    EXPECT_FALSE(tobrel::SumInRange(3, -4, 5));
}

TEST(RangeGuards, VectorViewsAndCopiesRefuseCountsBeyondTheIndexRange)
{
    Vector v({0., 1., 2., 3., 4.});
    ResizableVector r({0., 1., 2., 3., 4.});
    // Starts without data and must still have none after the refused LinkDataTo.
    LinkedDataVector relinked;
    const std::vector<Case> cases = {
        {"view", [&] { LinkedDataVector w(v, 2, maxIndex); }, "ERROR: LinkedDataVectorBase(const VectorBase<T>&, Index, Index), size mismatch"},
        {"view from the last item", [&] { LinkedDataVector w(v, 4, maxIndex - 3); },
         "ERROR: LinkedDataVectorBase(const VectorBase<T>&, Index, Index), size mismatch"},
        {"LinkDataTo", [&] { relinked.LinkDataTo(v, 1, maxIndex); },
         "ERROR: LinkedDataVectorBase::LinkDataTo(const VectorBase<T>&, Index, Index), size mismatch"},
        {"CopyFrom into", [&] { v.CopyFrom(r, 0, 2, maxIndex); }, "VectorBase::CopyFrom(...): thisPosition index mismatch"},
        {"CopyFrom out of", [&] { Vector t(5, 0.); t.CopyFrom(v, maxIndex, 0, 2); }, "VectorBase::CopyFrom(...): vectorPosition index mismatch"},
        {"resizable CopyFrom into", [&] { r.CopyFrom(v, 0, maxIndex, 2); }, "ResizableVectorBase::CopyFrom(...): thisPosition index mismatch"},
        {"resizable CopyFrom out of", [&] { r.CopyFrom(v, maxIndex - 1, 0, 3); }, "ResizableVectorBase::CopyFrom(...): vectorPosition index mismatch"},
        {"ConstSizeVector", [&] { ConstSizeVector<3> c(v, maxIndex - 1); }, "ERROR: ConstSizeVectorBase(const VectorBase<T>&, Index), dataSize mismatch"},
        {"SlimVector", [&] { Vector3D s(v, maxIndex - 1); }, "ERROR:  SlimVector(const VectorBase<T>&, Index), dataSize mismatch with initializer_list"},
    };
    // The lambdas share v, r and relinked by reference, so a write by any of the refused calls
    // would remain visible in the checks that follow.
    for (const Case& c : cases) { EXPECT_EQ(ThrownMessage(c.f), c.message) << c.what; }
    EXPECT_EQ(ToString(v), "[0,1,2,3,4]");
    EXPECT_EQ(ToString(r), "[0,1,2,3,4]");
    EXPECT_EQ(relinked.NumberOfItems(), 0);

    // the ranges that end exactly at the last item stay valid
    LinkedDataVector tail(v, 2, 3);
    // 2 + 3 = 5 equals the number of items: the guard must accept an end equal to the size.
    EXPECT_EQ(ToString(tail), "[2,3,4]");
    EXPECT_EQ(ToString(Vector3D(v, 2)), "[2,3,4]");
}

TEST(RangeGuards, ResizableArrayRefusesTheLargestIndex)
{
    ResizableArray<Index> a;
    a.Append(1);
    // Writing behind the end makes the array grow to i + 1 items; for maxIndex that count does not
    // fit into Index, so it is refused before the array changes.
    EXPECT_EQ(ThrownMessage([&] { a[maxIndex] = 2; }), "ResizableArray<T>::operator[], i exceeds the largest number of items");
    EXPECT_EQ(a.NumberOfItems(), 1);
    EXPECT_EQ(a[0], 1);
}

TEST(RangeGuards, MatrixBlocksAndViewsRefuseOffsetsBeyondTheIndexRange)
{
    Matrix m(3, 3);
    m.SetAll(0.);
    // All ones, so a single entry written into the zero matrix by a refused call is noticed. In a
    // 3 x 3 matrix this 2 x 2 block fits at offsets 0 and 1.
    const Matrix block(2, 2, {1., 1., 1., 1.});
    const ResizableArray<Index> rows({0, 1}), columns({0, 1});
    const std::vector<Case> cases = {
        {"SetSubmatrix row", [&] { m.SetSubmatrix(block, maxIndex, 0); }, "Matrix::SetSubmatrix size mismatch"},
        {"SetSubmatrix column", [&] { m.SetSubmatrix(block, 0, maxIndex - 1); }, "Matrix::SetSubmatrix size mismatch"},
        {"AddSubmatrix", [&] { m.AddSubmatrix(block, maxIndex, maxIndex); }, "Matrix::AddSubmatrix size mismatch"},
        {"AddSubmatrixTransposed", [&] { m.AddSubmatrixTransposed(block, 1, maxIndex); }, "Matrix::AddSubmatrixTransposed size mismatch"},
        {"AddSubmatrix through lists", [&] { m.AddSubmatrix(block, 1., rows, columns, maxIndex, 0); }, "Matrix::AddSubmatrix(2) size mismatch"},
        {"list entry plus offset", [&] { m.AddSubmatrixTransposed(block, 1., ResizableArray<Index>({0, maxIndex}), columns, 1, 0); },
         "Matrix::AddSubmatrixTransposed(2): row index outside of matrix"},
        {"LinkedDataMatrix", [&] { LinkedDataMatrix view(m, 1, maxIndex); }, "LinkedDataMatrix::LinkedDataMatrix(MatrixBase<T>, Index, Index): invalid parameters"},
    };
    for (const Case& c : cases) { EXPECT_EQ(ThrownMessage(c.f), c.message) << c.what; }
    // The refusal has to come before the first write; a block added in part would leave ones here.
    for (const Real& x : m) { EXPECT_EQ(x, 0.); }

    // the dense system matrix takes blocks past its size entry by entry: each entry is still checked
    GeneralMatrixTOBdense dense;
    dense.SetNumberOfRowsAndColumns(3, 3);
    dense.SetAllZero();
    // The first list entry already gives row 0 + maxIndex, far outside the 3 rows, so the message
    // is that of the element access and not of a block check.
    EXPECT_EQ(ThrownMessage([&] { dense.AddSubmatrix(block, 1., rows, columns, maxIndex, 0); }),
              "Matrix::operator()(Index, Index): request of invalid row");
    for (const Real& x : dense.GetMatrixTOBdense()) { EXPECT_EQ(x, 0.); }

    GeneralMatrixEigenSparse sparse;
    sparse.SetNumberOfRowsAndColumns(3, 3);
    sparse.SetAllZero();
    // Only two parts of this message are checked, the method name and the refused offset, so the
    // rest of its wording may change.
    const std::string refused = ThrownMessage([&] { sparse.AddDiagonalMatrix(1., maxIndex, 1, 1); });
    EXPECT_NE(refused.find("AddDiagonalMatrix(...)"), std::string::npos) << refused;
    EXPECT_NE(refused.find(std::to_string(maxIndex)), std::string::npos) << refused;
}
