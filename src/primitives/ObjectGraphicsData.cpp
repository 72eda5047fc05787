// Reading of Python graphics lists and placement of a body's graphics.
#include "primitives/ObjectGraphicsData.h"
#include "foundation/StreamingStore.h"
#include "foundation/ErrorReporting.h"
#include "primitives/GraphicsPrimitives.h"

#include <cmath>
#include <string>
#include <vector>

// Turns a Python list of graphics dictionaries into line, circle, text and triangle records, and
// copies those records into a target list with a body's position and rotation applied.
// ObjectGraphicsDataFromDict flushes the old data, stores a private copy of the list through
// StorePyList and lets ObjectGraphicsDataFromPyList send each dictionary to the reader for its
// type. The readers append records in body coordinates with item id 0; RigidBodyTransformation is
// const, leaves them as they are and gives only the placed copies the real id, so it can run again
// for every new pose. A reader that returns false has reported a Python error and ends the
// conversion, while list entries that are not numbers throw from the binding instead.
void ObjectGraphicsData::RigidBodyTransformation(GraphicsData& target, const Float3& position, const Matrix3DF& rotation,
                                                 Index itemID) const
{
    // The columns of a rotation matrix have unit length, so three ones on the diagonal leave no
    // room for other entries: the diagonal alone identifies the identity. The comparison is exact,
    // and a matrix that is off by rounding just takes the general path.
    const bool translationOnly = rotation(0, 0) == 1.f && rotation(1, 1) == 1.f && rotation(2, 2) == 1.f;
    const Primitives& primitive = GetPrimitives();
    const ResizableArray<GLLine>& glLines = primitive.glLines;
    const ResizableArray<GLCircleXY>& glCircles = primitive.glCircles;
    const ResizableArray<GLText>& glTexts = primitive.glTexts;
    const ResizableArray<GLTriangle>& glTriangles = primitive.glTriangles;
    const bool anything = NumberOfPrimitives() > 0;
    // With no primitives there is nothing to rotate, so a matrix of another size is an error only
    // when something would be drawn with it.
    if (!translationOnly && anything && (rotation.NumberOfRows() != 3 || rotation.NumberOfColumns() != 3)) {
        tobrel::ThrowRuntimeError("RigidBodyTransformation: index mismatch");
    }
    float r[9]; // row-major copy: read once, not through the checked accessor per vertex
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < 3; j++) { r[3 * i + j] = translationOnly ? (i == j ? 1.f : 0.f) : rotation(i, j); }
    }
    const float p[3] = {position[0], position[1], position[2]};
    // Points get rotation times x plus position. For a quarter turn about z, r is {0,-1,0, 1,0,0,
    // 0,0,1}; with p = (5,0,0) the point (1,0,0) becomes (5,1,0).
    auto place = [&](const Float3& x, Float3& result) {
        if (translationOnly) {
            for (Index i = 0; i < 3; i++) { result[i] = x[i] + p[i]; }
            return;
        }
        for (Index i = 0; i < 3; i++) { result[i] = r[3 * i] * x[0] + r[3 * i + 1] * x[1] + r[3 * i + 2] * x[2] + p[i]; }
    };
    // Normals are directions, so they are rotated but never shifted; adding p here would spoil
    // their unit length and the shading.
    auto rotate = [&](const Float3& n, Float3& result) {
        if (translationOnly) {
            result = n;
            return;
        }
        for (Index i = 0; i < 3; i++) { result[i] = r[3 * i] * n[0] + r[3 * i + 1] * n[1] + r[3 * i + 2] * n[2]; }
    };
    // one reservation per list, then direct writes
    auto append = [](auto& list, Index count, const char* records) {
        // The reservation comes before the count is raised: if the records do not fit, it throws
        // and the target list keeps its old count. The returned pointer is the first new record,
        // and the caller must fill all count records behind it. It is valid only until the list
        // grows again.
        GraphicsData::ReserveRecords(list, count, records, []() { return std::string("graphics of a body"); });
        const Index n = list.NumberOfItems();
        list.SetNumberOfItems(n + count);
        return list.GetDataPointer() + n;
    };

    if (glLines.NumberOfItems() > 0) {
        GLLine* placed = append(target.glLines, glLines.NumberOfItems(), "lines");
        for (const GLLine& line : glLines) {
            placed->itemID = itemID;
            place(line.point1, placed->point1);
            place(line.point2, placed->point2);
            placed->color1 = line.color1;
            placed->color2 = line.color2;
            placed++;
        }
    }
    if (glCircles.NumberOfItems() > 0) {
        GLCircleXY* placed = append(target.glCircles, glCircles.NumberOfItems(), "circles");
        for (const GLCircleXY& circle : glCircles) {
            *placed = circle;
            placed->itemID = itemID;
            place(circle.point, placed->point);
            placed++;
        }
    }
    // Texts go through AddText one at a time instead of the block append, with their colour, size
    // and offsets unchanged; the rotation affects only the anchor point.
    for (const GLText& text : glTexts) {
        Float3 point;
        place(text.point, point);
        target.AddText(point, text.color, text.text.c_str(), text.size, text.offsetX, text.offsetY, itemID);
    }
    if (glTriangles.NumberOfItems() > 0) {
        GLTriangle* placed = append(target.glTriangles, glTriangles.NumberOfItems(), "triangles");
        // a list beyond the caches is written through a block that stays in the cache, with
        // streaming stores
        const bool stream = target.StreamTriangles();
        constexpr Index blockSize = 32;
        thread_local GLTriangle block[blockSize]; // constructed once per thread
        // One write pointer serves both ways: with streaming it runs through the block and
        // restarts, otherwise it walks straight through the target list. Every field of a record
        // is assigned below, so leftovers of an earlier call in the block do not show through.
        GLTriangle* triangle = stream ? block : placed;
        for (const GLTriangle& source : glTriangles) {
            triangle->itemID = itemID;
            for (Index i = 0; i < 3; i++) {
                place(source.points[i], triangle->points[i]);
                rotate(source.normals[i], triangle->normals[i]);
                triangle->colors[i] = source.colors[i];
            }
            triangle++;
            // A full block is flushed and placed moves on by 32 records. For 70 triangles this
            // happens twice, after 32 and 64, and leaves 6 in the block.
            if (stream && triangle == block + blockSize) {
                tobrel::StreamingCopy(placed, block, sizeof(block));
                placed += blockSize;
                triangle = block;
            }
        }
        // Writes the remainder that did not fill a block, 6 records in the example of 70; for an
        // exact multiple of 32 the length is zero. Without this copy the last records of the list
        // would stay unwritten although they are already counted.
        if (stream) { tobrel::StreamingCopy(placed, block, static_cast<std::size_t>(triangle - block) * sizeof(GLTriangle)); }
    }
}

namespace {
//! a copy that shares nothing mutable with value: lists, dictionaries and tuples are copied level by
//! level, numbers, texts and None are shared (they cannot change), anything else goes through copy.deepcopy
py::object DeepCopy(const py::handle& value)
{
    PyObject* p = value.ptr();
    // The exact checks matter: an instance of a subclass of int, float, str or bytes may carry
    // attributes that can change, so it is not shared but falls through to copy.deepcopy. The bool
    // type cannot be subclassed, so the plain check is enough there.
    if (p == Py_None || PyLong_CheckExact(p) || PyFloat_CheckExact(p) || PyBool_Check(p) || PyUnicode_CheckExact(p) || PyBytes_CheckExact(p)) {
        return py::reinterpret_borrow<py::object>(value);
    }
    // Subclasses of list pass this check too and come out as plain lists. There is no memo of
    // visited objects, so a list that is referenced twice becomes two independent copies.
    if (PyList_Check(p)) {
        py::list list = py::reinterpret_borrow<py::list>(value);
        py::list copy(list.size());
        for (size_t i = 0; i < list.size(); i++) { copy[i] = DeepCopy(list[i]); }
        return std::move(copy);
    }
    if (PyDict_Check(p)) {
        py::dict copy;
        for (const auto& entry : py::reinterpret_borrow<py::dict>(value)) { copy[DeepCopy(entry.first)] = DeepCopy(entry.second); }
        return std::move(copy);
    }
    if (PyTuple_Check(p)) {
        py::tuple tuple = py::reinterpret_borrow<py::tuple>(value);
        py::tuple copy(tuple.size());
        for (size_t i = 0; i < tuple.size(); i++) { copy[i] = DeepCopy(tuple[i]); }
        return std::move(copy);
    }
    // Reached for instance by numpy arrays. An exception raised by the object's own deepcopy
    // passes on to the caller.
    return py::module_::import("copy").attr("deepcopy")(value);
}
} // namespace

py::list ObjectGraphicsData::ObjectGraphicsDataToPyList() const
{
    // Without a stored list the caller gets a new empty list, not None, so it can treat the result
    // as a list in both cases.
    if (!pyList.IsSet()) { return py::list(); }
    return py::reinterpret_borrow<py::list>(DeepCopy(pyList.Get())); // the caller may change what it reads
}

void ObjectGraphicsData::StorePyList(const py::handle& list)
{
    // Anything but a list, None included, clears the stored value; ObjectGraphicsDataFromDict uses
    // this to forget the list of an earlier call.
    if (!py::isinstance<py::list>(list)) {
        pyList.Reset();
        return;
    }
    pyList.Set(DeepCopy(list)); // later changes of the script's list reach neither the item nor its drawing
}

// ---------------------------------------------------------------------------
// the list reader
namespace {
bool IsText(const py::handle& value) { return py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value); }

std::string Text(const py::handle& value)
{
    // Bytes are taken over as they are, without decoding; a str arrives as UTF-8. Callers test
    // with IsText first.
    if (py::isinstance<py::bytes>(value)) { return py::cast<std::string>(py::reinterpret_borrow<py::bytes>(value)); }
    return py::cast<std::string>(value);
}

//! the entries of a Python list as floats (the binding's conversion error for other entries)
std::vector<float> FloatList(const py::handle& list) { return py::cast<std::vector<float>>(list); }

//! reads an optional colour of 4 entries; false after reporting message
bool ReadColor(const py::dict& d, Float4& color, const char* message)
{
    // A missing colour counts as success and leaves color untouched, so the caller must have put
    // its default there before the call.
    if (!d.contains("color")) { return true; }
    py::object value = d["color"];
    if (!py::isinstance<py::list>(value)) {
        PyError(message);
        return false;
    }
    std::vector<float> v = FloatList(value);
    // The count is tested before any entry is used, and color is written only after all tests, so
    // a failed read never leaves a half-set colour.
    if (v.size() != 4) {
        PyError(message);
        return false;
    }
    color = Float4({v[0], v[1], v[2], v[3]});
    return true;
}

//! reads a required list of exactly 3 floats; false after a report
bool ReadPosition(const py::dict& d, Float3& position, const char* missing, const char* wrong)
{
    if (!d.contains("position")) {
        PyError(missing);
        return false;
    }
    py::object value = d["position"];
    if (!py::isinstance<py::list>(value)) {
        PyError(wrong);
        return false;
    }
    std::vector<float> v = FloatList(value);
    if (v.size() != 3) {
        PyError(wrong);
        return false;
    }
    position = Float3({v[0], v[1], v[2]});
    return true;
}

const Float4 defaultGraphicsColor({0.f, 0.f, 0.f, 1.f});
const Float4 defaultTriangleColor({0.4f, 0.4f, 0.9f, 1.f});

bool ReadLine(const py::dict& d, ObjectGraphicsData& target)
{
    Float4 color = defaultGraphicsColor;
    if (!ReadColor(d, color, "GraphicsData Line: color must be a float vector with 4 components")) { return false; }
    if (!d.contains("data")) {
        PyError("GraphicsData Line: must contain 'data' with (x1,y1,z1,...) line coordinates ");
        return false;
    }
    py::object data = d["data"];
    if (!py::isinstance<py::list>(data)) {
        PyError("GraphicsData Line: data must be a float vector with 3*n components");
        return false;
    }
    std::vector<float> v = FloatList(data);
    // At least two points are needed for one segment, so the shortest valid list has 6 values.
    // Both tests are needed: 7 values would pass the second one, since 7 / 3 is 2.
    if (v.size() % 3 != 0 || v.size() / 3 < 2) {
        PyError("GraphicsData Line: data must be a float vector with exactly 3*n components and n > 1");
        return false;
    }
    const size_t n = v.size() / 3;
    // The points form one connected polyline: n points give n - 1 lines, each starting where the
    // one before ended. Nine values are 3 points and give 2 lines, the second from v[3..5] to
    // v[6..8]. The condition is written as k + 1 < n because n is unsigned.
    for (size_t k = 0; k + 1 < n; k++) {
        ResizableArray<GLLine>& lines = target.EditPrimitives().glLines;
        // Access at the index equal to the current count appends a record; the reference is used
        // only until the next pass, where the list may grow and move.
        GLLine& line = lines[lines.NumberOfItems()];
        line.itemID = 0;
        line.point1 = Float3({v[3 * k], v[3 * k + 1], v[3 * k + 2]});
        line.point2 = Float3({v[3 * k + 3], v[3 * k + 4], v[3 * k + 5]});
        line.color1 = color;
        line.color2 = color;
    }
    return true;
}

bool ReadCircle(const py::dict& d, ObjectGraphicsData& target)
{
    Float4 color = defaultGraphicsColor;
    if (!ReadColor(d, color, "GraphicsData Circle: color must be a float vector with 4 components")) { return false; }
    if (!d.contains("radius")) {
        PyError("GraphicsData Circle: must contain 'radius'");
        return false;
    }
    py::object radius = d["radius"];
    // The type is tested before the cast so that a text or list is reported with a message of this
    // reader. Python's bool is a subclass of int and passes as 0 or 1.
    if (!PyFloat_Check(radius.ptr()) && !PyLong_Check(radius.ptr())) {
        PyError("GraphicsData Circle: radius must be a scalar value");
        return false;
    }
    const float r = py::cast<float>(radius);
    Float3 position;
    if (!ReadPosition(d, position, "GraphicsData Circle: must contain 'position'",
                      "GraphicsData Circle: position must be a float vector with 3 components")) {
        return false;
    }
    // The record is appended only after radius, position and colour have been read, so a rejected
    // circle leaves nothing behind in the target.
    ResizableArray<GLCircleXY>& circles = target.EditPrimitives().glCircles;
    GLCircleXY& circle = circles[circles.NumberOfItems()];
    circle.itemID = 0;
    circle.point = position;
    circle.color = color;
    circle.radius = r;
    circle.numberOfSegments = 0;
    return true;
}

bool ReadText(const py::dict& d, ObjectGraphicsData& target)
{
    Float4 color = defaultGraphicsColor;
    if (!ReadColor(d, color, "GraphicsData Text: color must be a float vector with 4 components")) { return false; }
    Float3 position;
    if (!ReadPosition(d, position, "GraphicsData Text: must contain 'position'",
                      "GraphicsData Text: position must be a float vector with 3 components")) {
        return false;
    }
    if (!d.contains("text")) {
        PyError("GraphicsData Text: must contain 'text' providing a string");
        return false;
    }
    py::object text = d["text"];
    if (!IsText(text)) {
        PyError("GraphicsData Text: 'text' must be of type string");
        return false;
    }
    // As with circles, all entries are checked before the list grows, so no incomplete text record
    // can remain.
    ResizableArray<GLText>& texts = target.EditPrimitives().glTexts;
    GLText& record = texts[texts.NumberOfItems()];
    record.itemID = 0;
    record.point = position;
    record.color = color;
    record.size = 0.f;
    record.offsetX = 0.f;
    record.offsetY = 0.f;
    record.text.assign(Text(text).c_str()); // up to a zero byte, as every text record
    return true;
}

//! reads an optional list of size values per point (n points); false after reporting
bool ReadPerPointList(const py::dict& d, const char* key, size_t size, size_t n, std::vector<float>& values, const char* notAList,
                      const char* wrongCount)
{
    // A missing key is fine and leaves values empty; the caller takes the empty vector as the sign
    // to use its default colour or computed normals.
    if (!d.contains(key)) { return true; }
    py::object value = d[key];
    if (!py::isinstance<py::list>(value)) {
        PyError(notAList);
        return false;
    }
    values = FloatList(value);
    // The remainder test catches what the division hides: for 3 points with 4 values each, 13
    // entries also give 13 / 4 = 3 and would pass without it. Only 12 are accepted.
    if (values.size() % size != 0 || values.size() / size != n) {
        PyError(wrongCount);
        return false;
    }
    return true;
}

//! the point indices of a "triangles" list: integers (or floats with an integer value); anything else is reported
//! with its value, never cut to an int (the range 0 .. n-1 is tested by the caller)
bool TriangleIndices(const py::list& list, std::vector<long long>& triangles)
{
    triangles.clear();
    triangles.reserve(list.size());
    for (const py::handle& item : list) {
        long long index = 0;
        bool integer = false, representable = true;
        // Floats are handled first because they have no integer index in Python: 2.0 is accepted
        // as 2, while 2.5, infinity and NaN leave integer false.
        if (PyFloat_Check(item.ptr())) {
            const double x = PyFloat_AsDouble(item.ptr());
            integer = std::isfinite(x) && std::floor(x) == x;
            // The bound lies just below 2^63, about 9.223e18, so the cast below is always defined.
            // A larger whole number such as 1e19 is still an integer and is therefore reported as
            // out of range, not as a wrong type.
            representable = std::fabs(x) < 9.2e18;
            if (integer && representable) { index = static_cast<long long>(x); }
        } else if (PyIndex_Check(item.ptr())) { // int, bool, numpy integers
            // PyNumber_Index returns a new reference, which the steal hands to the object for
            // release. A null result means that Python has already set an error, and this is
            // thrown on instead of being replaced by a report.
            py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
            if (!number) { throw py::error_already_set(); }
            int overflow = 0;
            // On overflow this call sets the flag and no Python exception, so the value can be
            // reported below with its own text. Negative values that fit pass here and are refused
            // by the range test of the caller.
            index = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
            integer = true;
            representable = overflow == 0;
        }
        // An item that is neither a float nor usable as an index, such as a text or None, also
        // ends here because integer was never set.
        if (!integer) {
            PyError("GraphicsData::TriangleList::triangles: point indices must be integers, but got: " + PyObjectText(item));
            return false;
        }
        if (!representable) {
            PyError("GraphicsData::TriangleList::triangles: point indices need to be in range [0, points.size()-1], but got index: " +
                    PyObjectText(item));
            return false;
        }
        triangles.push_back(index);
    }
    return true;
}

//! reads a "TriangleList"; continues (true) after a missing "triangles"
bool ReadTriangleList(const py::dict& d, ObjectGraphicsData& target, PyErrorKeeper& keeper)
{
    std::vector<float> points;
    if (d.contains("points")) {
        py::object value = d["points"];
        if (!py::isinstance<py::list>(value)) {
            PyError("GraphicsData::TriangleList::points must be a float list");
            return false;
        }
        points = FloatList(value);
        if (points.size() % 3 != 0) {
            PyError("GraphicsData::TriangleList::points must be a float list with 3*n components, n being the number of points");
            return false;
        }
    } else {
        PyError("GraphicsData::TriangleList must contain 'points' being a float list with n*(x,y,z)-components, n being the number of "
                "points");
        // The error is put aside and reading goes on with zero points. Any index in "triangles"
        // then fails the range test, while an empty list of triangles still succeeds.
        keeper.Stash();
    }
    const size_t n = points.size() / 3;

    std::vector<float> colors, normals;
    // The lists are read in order and the first failure skips the second read, so only one error
    // is reported.
    if (!ReadPerPointList(d, "colors", 4, n, colors, "GraphicsData::TriangleList::colors must be a float list",
                          "GraphicsData::TriangleList::colors must be a float list with 4*n components (R,G,B,A), n being the identical "
                          "to the number of points") ||
        !ReadPerPointList(d, "normals", 3, n, normals, "GraphicsData::TriangleList::normals must be a float list",
                          "GraphicsData::TriangleList::normals must be a float list with 3*n components (nx,ny,nz), n being the "
                          "identical to the number of points")) {
        return false;
    }
    if (!d.contains("triangles")) {
        PyError("GraphicsData::TriangleList must contain 'triangles' being a float list with n*(point0,point1,point2)-components, n "
                "being the number of triangles; point0, point1, point2 ... point indices of one triangle");
        keeper.Stash();
        return true;
    }
    py::object value = d["triangles"];
    if (!py::isinstance<py::list>(value)) {
        PyError("GraphicsData::TriangleList::triangles must be a float list");
        return false;
    }
    std::vector<long long> triangles;
    if (!TriangleIndices(py::reinterpret_borrow<py::list>(value), triangles)) { return false; }
    if (triangles.size() % 3 != 0) {
        PyError("GraphicsData::TriangleList::triangles must be a float list with 3*n components, n being the number of triangles");
        return false;
    }
    // The indexed mesh is expanded into independent triangles: each corner copies its point,
    // colour and normal, so a point shared by several triangles is stored several times. Triangles
    // appended before a wrong index is met stay in the target.
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        GLTriangle triangle;
        triangle.itemID = 0;
        for (Index k = 0; k < 3; k++) {
            const long long i = triangles[t + k];
            // The sign is tested first because a negative value cast to unsigned would turn into a
            // huge one. With 4 points the indices 0 to 3 are accepted, and 4 is reported.
            if (i < 0 || static_cast<unsigned long long>(i) >= n) {
                PyError("GraphicsData::TriangleList::triangles: point indices need to be in range [0, points.size()-1], but got index: " +
                        std::to_string(i));
                return false;
            }
            // Index i addresses three floats per point and four per colour: i = 2 reads
            // points[6..8] and colors[8..11].
            triangle.points[k] = Float3({points[3 * i], points[3 * i + 1], points[3 * i + 2]});
            triangle.colors[k] = colors.empty() ? defaultTriangleColor
                                                : Float4({colors[4 * i], colors[4 * i + 1], colors[4 * i + 2], colors[4 * i + 3]});
            triangle.normals[k] = normals.empty() ? Float3({0.f, 0.f, 0.f})
                                                  : Float3({normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]});
        }
        // Needs all three corners, hence after the loop. The three vertices get the same normal,
        // whose direction follows from the order of the point indices, so the triangle is shaded
        // flat; a degenerate triangle gets zero normals.
        if (normals.empty()) { ComputeTriangleNormal(triangle.points, triangle.normals); }
        target.EditPrimitives().glTriangles.Append(triangle);
    }
    return true;
}
} // namespace

bool ObjectGraphicsDataFromPyList(const py::handle& object, ObjectGraphicsData& target)
{
    if (!py::isinstance<py::list>(object)) {
        PyError("GraphicsData must be of type list: [graphicsDict1, graphicsDict2, ...]");
        return false;
    }
    // reports that let the conversion go on keep their error pending for the caller, while
    // the following entries are converted with a clean error indicator
    PyErrorKeeper keeper;
    for (const py::handle& entry : py::reinterpret_borrow<py::list>(object)) {
        // Entries that are no dictionary are skipped without a report, and so are entries whose
        // type is not a text. A dictionary without "type", in contrast, ends the conversion.
        if (!py::isinstance<py::dict>(entry)) { continue; }
        py::dict d = py::reinterpret_borrow<py::dict>(entry);
        if (!d.contains("type")) {
            PyError("GraphicsData must contain a 'type'");
            return false;
        }
        py::object type = d["type"];
        if (!IsText(type)) { continue; }
        const std::string typeName = Text(type);
        bool ok = true;
        // The names are compared exactly, including case. Only the triangle reader gets the
        // keeper, because it alone can report an error and still go on.
        if (typeName == "Line") { ok = ReadLine(d, target); }
        else if (typeName == "Circle") { ok = ReadCircle(d, target); }
        else if (typeName == "Text") { ok = ReadText(d, target); }
        else if (typeName == "TriangleList") { ok = ReadTriangleList(d, target, keeper); }
        else {
            PyError("GraphicsData type '" + typeName + "' not supported");
            // An unknown type is reported but does not stop the list: the entries after it are
            // still converted, and the function can return true with this error kept for the
            // caller.
            keeper.Stash();
        }
        // Records of the entries read before the failure remain in the target; nothing is rolled
        // back.
        if (!ok) { return false; }
    }
    return true;
}

bool ObjectGraphicsDataFromDict(const py::dict& d, ObjectGraphicsData& target)
{
    // Flushing comes first because the readers only append: without it a second call would add the
    // new graphics to the old ones.
    target.FlushData();
    if (!d.contains("VgraphicsData")) {
        target.StorePyList(py::none());
        return true;
    }
    py::object list = d["VgraphicsData"];
    // The list is stored before it is converted, so it can be read back even if the conversion
    // fails. A value that is no list clears the stored one here and is then reported by the
    // conversion, which returns false.
    target.StorePyList(list);
    return ObjectGraphicsDataFromPyList(list, target);
}
