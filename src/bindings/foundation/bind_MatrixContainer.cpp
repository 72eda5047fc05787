// Python class MatrixContainer: a dense or sparse matrix carried between Python
// and the core. Only the constructor without arguments is registered; the
// constructor from an arbitrary Python object serves the item parameter
// conversion.
#include "bindings/registration.h"
#include "foundation/BindingTools.h"
#include "foundation/MatrixContainer.h"

#include <pybind11/numpy.h>

void RegisterMatrixContainer(py::module_& m)
{
    py::class_<PyMatrixContainer>(m, "MatrixContainer", "MatrixContainer: holds a dense or sparse matrix")
        .def(py::init<>())
        .def("SetWithDenseMatrix", tobrel::Checked(&PyMatrixContainer::SetWithDenseMatrix),
             "set with dense numpy array; array (=matrix) contains values and size information",
             py::arg("pyArray"), py::arg("useDenseMatrix") = true)
        .def("SetWithSparseMatrixCSR", tobrel::Checked(&PyMatrixContainer::SetWithSparseMatrixCSR),
             "set with sparse CSR matrix format: numpy array contains in every row [row, col, value]; numberOfRows and numberOfColumns given extra",
             py::arg("numberOfRowsInit"), py::arg("numberOfColumnsInit"), py::arg("pyArrayCSR"),
             py::arg("useDenseMatrix") = false)
        .def("GetPythonObject", tobrel::Checked(&PyMatrixContainer::GetPythonObject),
             "convert MatrixContainer to numpy array (dense) or dictionary (sparse): containing #rows, #columns, numpy matrix with triplets");
}
