// User-defined graphics of a body in body coordinates: lines, circles, texts
// and triangles read from a Python graphics list ("VgraphicsData" or the return
// value of a drawing user function), placed into the system's graphics with
// the body's motion by RigidBodyTransformation.
//
// Besides the converted primitives the item keeps a copy of the list as the
// script gave it, so that the item dictionary returns the graphics and
// modifying an item with its own dictionary keeps them. That copy and every
// list read back are deep copies: a script that changes its list, or a list it
// read, changes neither the item nor its drawing. Copies of the records are deep
// too (the texts are values), so no two records ever share a text buffer.
//
// Threads: read and written on the Python thread; the render side reads the
// primitives only inside a rebuild, while the Python thread keeps off the item
// (the system's build lock).
#pragma once

#include "foundation/Matrix.h"
#include "primitives/GraphicsData.h"
#include "pyinterface/ItemConversions.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

class ObjectGraphicsData
{
public:
    ResizableArray<GLLine> glLines;
    ResizableArray<GLCircleXY> glCircles;
    ResizableArray<GLText> glTexts;
    ResizableArray<GLTriangle> glTriangles;

    ObjectGraphicsData() = default;
    ObjectGraphicsData(const ObjectGraphicsData&) = default;
    ObjectGraphicsData& operator=(const ObjectGraphicsData&) = default;
    ~ObjectGraphicsData() { FlushData(); }

    //! empties the four lists (capacity kept); the stored Python list stays
    void FlushData()
    {
        glLines.SetNumberOfItems(0);
        glCircles.SetNumberOfItems(0);
        glTexts.SetNumberOfItems(0);
        glTriangles.SetNumberOfItems(0);
    }
    Index NumberOfPrimitives() const
    {
        return glLines.NumberOfItems() + glCircles.NumberOfItems() + glTexts.NumberOfItems() + glTriangles.NumberOfItems();
    }

    //! appends every primitive placed by x -> rotation * x + position, tagged with itemID; a
    //! rotation with unit diagonal is taken as the identity (pure translation)
    void RigidBodyTransformation(GraphicsData& target, const Float3& position, const Matrix3DF& rotation, Index itemID) const;

    //! the graphics list for the item dictionary: a deep copy of the stored list (nothing shared)
    py::list ObjectGraphicsDataToPyList() const;
    //! keeps a deep copy of a graphics list: the caller's lists and dictionaries stay its own
    void StorePyList(const py::handle& list);

private:
    PythonObjectReference pyList; //!< the graphics list as given (a copy); empty when none
};

//! empties target; without "VgraphicsData" in d true, else the list reader on its value
bool ObjectGraphicsDataFromDict(const py::dict& d, ObjectGraphicsData& target);
//! appends the elements of a Python graphics list to target; false after an error that ends the conversion
bool ObjectGraphicsDataFromPyList(const py::handle& object, ObjectGraphicsData& target);

//! generated item code: reads "VgraphicsData" (present) into the item's graphics and keeps the list
inline void DictItem2ObjectGraphicsData(const py::dict& d, const char* /*key*/, ObjectGraphicsData& destination)
{
    ObjectGraphicsDataFromDict(d, destination);
}
