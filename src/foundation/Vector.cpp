// The vector, array and slim types instantiated in one place for the item types
// the system uses (Real and the automatic differentiation number), so that
// every member is compiled and checked once.
#include "foundation/AutoDiff.h"
#include "foundation/ObjectContainer.h"
#include "foundation/ResizableArray.h"
#include "foundation/SlimArray.h"
#include "foundation/SlimVector.h"
#include "foundation/Vector.h"

template class VectorBase<Real>;
template class ResizableVectorBase<Real>;
template class LinkedDataVectorBase<Real>;
template class ConstSizeVectorBase<Real, 1>;
template class ConstSizeVectorBase<Real, 3>;
template class ConstSizeVectorBase<Real, 4>;
template class ConstSizeVectorBase<Real, 5>;
template class ConstSizeVectorBase<Real, 6>;
template class ConstSizeVectorBase<Real, 8>;
template class ConstSizeVectorBase<Real, 12>;
template class ConstSizeVectorBase<Real, 24>;
template class ConstSizeVectorBase<Real, 26>;

template class VectorBase<ngstd::AutoDiff<16, double>>;
template class ConstSizeVectorBase<ngstd::AutoDiff<16, double>, 8>;

template class SlimVectorBase<Real, 2>;
template class SlimVectorBase<Real, 3>;
template class SlimVectorBase<Real, 4>;
template class SlimVectorBase<Real, 5>;
template class SlimVectorBase<Real, 6>;
template class SlimVectorBase<Real, 7>;
template class SlimVectorBase<float, 3>;
template class SlimVectorBase<float, 4>;
template class SlimVectorBase<float, 16>;

template class SlimArray<Index, 2>;
template class SlimArray<Index, 3>;
template class SlimArray<Index, 4>;

template class ResizableArray<char>;
template class ResizableArray<unsigned char>;
template class ResizableArray<Index>;
template class ResizableArray<SlimArray<Index, 2>>;
template class ResizableArray<SlimArray<Index, 3>>;
template class ResizableArray<SlimVectorBase<float, 3>>;
template class ResizableArray<SlimVectorBase<float, 4>>;
template class ResizableArray<ArrayIndex*>;
template class ObjectContainer<ArrayIndex>;

// ResizableArray relocates its items as raw blocks; the value types stored in
// arrays must therefore stay trivially copyable (no user-defined copy or destructor).
static_assert(std::is_trivially_copyable_v<Vector3D>, "slim vectors must be trivially copyable");
static_assert(std::is_trivially_copyable_v<Float3> && std::is_trivially_copyable_v<Float4>, "slim vectors must be trivially copyable");
static_assert(std::is_trivially_copyable_v<SlimArray<Index, 2>> && std::is_trivially_copyable_v<SlimArray<Index, 3>>,
              "slim arrays must be trivially copyable");
static_assert(std::is_trivially_copyable_v<ngstd::AutoDiff<16, double>>, "automatic differentiation numbers must be trivially copyable");
