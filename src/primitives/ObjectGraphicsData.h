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

#include <memory>

namespace py = pybind11;

class ObjectGraphicsData
{
public:
    //! the converted primitives, in body coordinates
    struct Primitives {
        ResizableArray<GLLine> glLines;
        ResizableArray<GLCircleXY> glCircles;
        ResizableArray<GLText> glTexts;
        ResizableArray<GLTriangle> glTriangles;
    };

    ObjectGraphicsData() = default;
    ObjectGraphicsData(const ObjectGraphicsData& other) : primitives(CopyOf(other.primitives)), pyList(other.pyList) {}
    ObjectGraphicsData& operator=(const ObjectGraphicsData& other)
    {
        if (this != &other) {
            primitives = CopyOf(other.primitives);
            pyList = other.pyList;
        }
        return *this;
    }
    ~ObjectGraphicsData() = default;

    //! the primitives (an empty record while the list holds none: an item without graphics keeps no
    //! storage for them)
    const Primitives& GetPrimitives() const { return primitives ? *primitives : NoPrimitives(); }
    //! the primitives to be written; their storage is made with the first
    Primitives& EditPrimitives()
    {
        if (!primitives) { primitives = std::make_unique<Primitives>(); }
        return *primitives;
    }

    //! no primitives (their storage is released)
    void FlushData() { primitives.reset(); }
    Index NumberOfPrimitives() const
    {
        const Primitives& p = GetPrimitives();
        return p.glLines.NumberOfItems() + p.glCircles.NumberOfItems() + p.glTexts.NumberOfItems() + p.glTriangles.NumberOfItems();
    }

    void RigidBodyTransformation(GraphicsData& target, const Float3& position, const Matrix3DF& rotation, Index itemID) const;

    //! the graphics list for the item dictionary: a deep copy of the stored list (nothing shared)
    py::list ObjectGraphicsDataToPyList() const;
    //! keeps a deep copy of a graphics list: the caller's lists and dictionaries stay its own
    void StorePyList(const py::handle& list);

private:
    std::unique_ptr<Primitives> primitives; //!< null while there are none
    PythonObjectReference pyList; //!< the graphics list as given (a copy); empty when none

    static std::unique_ptr<Primitives> CopyOf(const std::unique_ptr<Primitives>& source)
    {
        return source ? std::make_unique<Primitives>(*source) : nullptr;
    }
    static const Primitives& NoPrimitives()
    {
        static const Primitives none;
        return none;
    }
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
