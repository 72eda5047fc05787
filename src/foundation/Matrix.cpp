// Out-of-line parts of the dense matrices: the report of a failed allocation.
#include "foundation/Matrix.h"
#include "foundation/OutputStream.h"

namespace tobrel {
void ReportMatrixAllocationFailure(const char* reason, Index numberOfRows, Index numberOfColumns, size_t entrySize)
{
    const Real megaBytes = static_cast<Real>(numberOfRows) * static_cast<Real>(numberOfColumns) *
                           static_cast<Real>(entrySize) / 1048576.;
    globalOutputStream << "Allocation failed: " << reason << "\n";
    globalOutputStream << "requested memory = " << megaBytes << " MB, rows = " << numberOfRows
                       << ", columns = " << numberOfColumns << "\n";
    ThrowRuntimeError("MatrixBase::Allocation failed");
}
} // namespace tobrel
