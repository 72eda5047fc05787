#include "foundation/BasicDefinitions.h"

std::atomic<Index> array_new_counts{0};
std::atomic<Index> array_delete_counts{0};
std::atomic<Index> vector_new_counts{0};
std::atomic<Index> vector_delete_counts{0};
std::atomic<Index> matrix_new_counts{0};
std::atomic<Index> matrix_delete_counts{0};
std::atomic<Index> linkedDataVec_counts{0};

std::atomic<bool> linalgPrintUsePythonFormat{true};

namespace tobrel {
void ThrowRuntimeError(const char* message)
{
    throw std::runtime_error(message);
}
} // namespace tobrel
