"""MatrixContainer as a script sees it: setting dense and sparse content,
reading it back, and the refusals of malformed input."""
import numpy as np
import pytest

import tobrel

MatrixContainer = tobrel.tobrelCPP.MatrixContainer


def dense_of(sparse_dict):
    """dense form of a GetPythonObject dictionary; repeated positions add up"""
    a = np.zeros((sparse_dict["numberOfRows"], sparse_dict["numberOfColumns"]))
    for r, c, v in sparse_dict["triplets"]:
        a[int(r), int(c)] += v
    return a


def test_new_container_is_dense_and_empty():
    obj = MatrixContainer().GetPythonObject()
    assert isinstance(obj, np.ndarray)
    assert obj.dtype == np.float64
    assert obj.shape == (0, 0)


def test_registration_names_docstrings_and_defaults():
    assert MatrixContainer.__doc__ == "MatrixContainer: holds a dense or sparse matrix"
    assert MatrixContainer.SetWithDenseMatrix.__doc__.splitlines()[-1] == \
        "set with dense numpy array; array (=matrix) contains values and size information"
    mc = MatrixContainer()
    mc.SetWithDenseMatrix(pyArray=np.eye(2), useDenseMatrix=False)
    mc.SetWithSparseMatrixCSR(numberOfRowsInit=2, numberOfColumnsInit=2,
                              pyArrayCSR=np.array([[0, 1, 5.]]), useDenseMatrix=True)
    assert mc.GetPythonObject()[0, 1] == 5.
    with pytest.raises(TypeError):
        MatrixContainer([])  # only the constructor without arguments is registered


def test_dense_round_trip_from_integers():
    mc = MatrixContainer()
    mc.SetWithDenseMatrix(np.array([[1, 0], [0, 2]]))
    obj = mc.GetPythonObject()
    assert obj.dtype == np.float64
    np.testing.assert_array_equal(obj, [[1., 0.], [0., 2.]])
    # the result is a copy
    obj[0, 0] = 99.
    assert mc.GetPythonObject()[0, 0] == 1.
    # strided input is read through its strides
    a = np.arange(12.).reshape(3, 4)
    mc.SetWithDenseMatrix(a[:, ::2])
    np.testing.assert_array_equal(mc.GetPythonObject(), a[:, ::2])


@pytest.mark.parametrize("array, rows, columns, triplets", [
    ([[1, 0], [0, 2]], 2, 2, [[0, 0, 1], [1, 1, 2]]),
    (np.zeros((2, 2)), 2, 2, np.zeros((0, 3))),
    (np.zeros((0, 3)), 0, 0, np.zeros((0, 3))),
    ([[0, 3, np.nan]], 1, 3, [[0, 1, 3], [0, 2, np.nan]]),  # NaN counts as non-zero
])
def test_dense_input_stored_as_triplets(array, rows, columns, triplets):
    mc = MatrixContainer()
    mc.SetWithDenseMatrix(np.array([[7.]]), useDenseMatrix=False)  # replaced by the next call
    mc.SetWithDenseMatrix(np.array(array, dtype=float), useDenseMatrix=False)
    obj = mc.GetPythonObject()
    assert list(obj.keys()) == ["numberOfRows", "numberOfColumns", "triplets"]
    assert obj["numberOfRows"] == rows
    assert obj["numberOfColumns"] == columns
    assert obj["triplets"].dtype == np.float64
    assert obj["triplets"].shape == np.array(triplets).reshape(-1, 3).shape
    np.testing.assert_array_equal(obj["triplets"], np.array(triplets, dtype=float).reshape(-1, 3))


def test_one_dimensional_array_refused():
    mc = MatrixContainer()
    with pytest.raises(RuntimeError, match=r"^NumPy2Matrix: failed to convert numpy array to matrix: "
                                           r"array must have dimension 2 \(rows x columns\)$"):
        mc.SetWithDenseMatrix(np.array([1., 2., 3.]))
    with pytest.raises(RuntimeError, match=r"^MatrixContainer::SetWithDenseMatrix: illegal array format!$"):
        mc.SetWithDenseMatrix(np.array([1., 2., 3.]), useDenseMatrix=False)
    assert isinstance(mc.GetPythonObject(), dict)  # the storage flag was switched first
    with pytest.raises(TypeError):
        mc.SetWithDenseMatrix("not an array")


def test_sparse_triplets_dense_and_sparse_storage():
    csr = np.array([[0, 0, 1.5], [0, 0, 2.5], [2, 1, -1]])
    mc = MatrixContainer()
    mc.SetWithSparseMatrixCSR(3, 3, csr, useDenseMatrix=True)
    expected = np.zeros((3, 3))
    expected[0, 0] = 4.
    expected[2, 1] = -1.
    np.testing.assert_array_equal(mc.GetPythonObject(), expected)

    mc.SetWithSparseMatrixCSR(3, 3, csr)
    obj = mc.GetPythonObject()
    assert obj["numberOfRows"] == 3 and obj["numberOfColumns"] == 3
    np.testing.assert_array_equal(obj["triplets"], csr)  # repeated position kept twice
    np.testing.assert_array_equal(dense_of(obj), expected)


def test_sparse_indices_truncate_toward_zero():
    mc = MatrixContainer()
    mc.SetWithSparseMatrixCSR(2, 2, np.array([[1.9, -0.5, 3.]]), useDenseMatrix=True)
    np.testing.assert_array_equal(mc.GetPythonObject(), [[0., 0.], [3., 0.]])
    mc.SetWithSparseMatrixCSR(2, 2, np.array([[1.9, 0.7, 3.]]))
    np.testing.assert_array_equal(mc.GetPythonObject()["triplets"], [[1., 0., 3.]])


@pytest.mark.parametrize("triplet, message", [
    ([5, 0, 1.], "Matrix::operator()(Index, Index): request of invalid row"),
    ([-1, 0, 1.], "Matrix::operator()(Index, Index): request of invalid row"),
    ([0, 3, 1.], "Matrix::operator()(Index, Index): request of invalid column"),
    ([0, -7, 1.], "Matrix::operator()(Index, Index): request of invalid column"),
    ([np.nan, 0, 1.], "Matrix::operator()(Index, Index): request of invalid row"),
    ([1e12, 0, 1.], "Matrix::operator()(Index, Index): request of invalid row"),
])
def test_dense_storage_refuses_triplets_outside(triplet, message):
    mc = MatrixContainer()
    with pytest.raises(RuntimeError) as error:
        mc.SetWithSparseMatrixCSR(3, 3, np.array([[0, 0, 2.], triplet]), useDenseMatrix=True)
    assert str(error.value) == message
    expected = np.zeros((3, 3))
    expected[0, 0] = 2.  # entries before the refused one stay, the size is the new one
    np.testing.assert_array_equal(mc.GetPythonObject(), expected)


def test_sparse_storage_keeps_indices_as_given_but_refuses_non_indices():
    mc = MatrixContainer()
    mc.SetWithSparseMatrixCSR(3, 3, np.array([[-1, 4, 1.], [0, 0, 0.]]))
    np.testing.assert_array_equal(mc.GetPythonObject()["triplets"], [[-1, 4, 1.], [0, 0, 0.]])
    for bad in (np.nan, np.inf, 1e12):
        with pytest.raises(RuntimeError, match="^MatrixContainer::SetWithSparseMatrixCSR: row of triplet 0 is not a valid index"):
            mc.SetWithSparseMatrixCSR(3, 3, np.array([[bad, 0, 1.]]))


def test_sparse_array_format_refusals_and_empty_input():
    mc = MatrixContainer()
    with pytest.raises(RuntimeError, match=r"^MatrixContainer::SetWithSparseMatrixCSR: array must have 3 columns: row, column and value!$"):
        mc.SetWithSparseMatrixCSR(3, 3, np.zeros((2, 4)))
    with pytest.raises(RuntimeError, match=r"^MatrixContainer::SetWithSparseMatrixCSR: illegal array format!$"):
        mc.SetWithSparseMatrixCSR(3, 3, np.array([0., 0., 1.]))
    with pytest.raises(RuntimeError, match="must not be negative"):
        mc.SetWithSparseMatrixCSR(-1, 3, np.array([[0., 0., 1.]]))

    fresh = MatrixContainer()
    fresh.SetWithSparseMatrixCSR(4, 4, np.zeros((0, 3)), useDenseMatrix=True)
    assert fresh.GetPythonObject().shape == (0, 0)  # only the flag is set
    fresh.SetWithSparseMatrixCSR(4, 4, np.zeros((0, 3)))
    obj = fresh.GetPythonObject()
    assert obj["numberOfRows"] == 0 and obj["triplets"].shape == (0, 3)


def test_storage_flag_selects_content_and_other_storage_is_kept():
    mc = MatrixContainer()
    mc.SetWithDenseMatrix(np.array([[1., 2.]]))
    mc.SetWithSparseMatrixCSR(2, 2, np.array([[1, 1, 5.]]))
    assert mc.GetPythonObject()["triplets"].shape == (1, 3)
    mc.SetWithSparseMatrixCSR(9, 9, np.zeros((0, 3)), useDenseMatrix=True)  # flag only
    np.testing.assert_array_equal(mc.GetPythonObject(), [[1., 2.]])
