// The primitives of one system's scene: five flat lists of single-precision
// records, each tagged with the id of the item that produced it. The
// visualization items append to them while the graphics are rebuilt from the
// newest posted state; the renderer walks the lists every frame.
//
// Item id: itemNumber * 128 + itemType * 16 + systemNumber (ItemType values
// Node 1 ... Sensor 5), -1 when the system has no number. Decoding:
// system = id & 15, type = (id >> 4) & 7, number = id >> 7.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"
#include "foundation/SlimVector.h"
#include "foundation/SpinLock.h"

#include <cstdint>
#include <limits>
#include <new>
#include <ostream>
#include <string>

struct GLLine {
    Index itemID = 0;
    Float3 point1, point2;
    Float4 color1, color2; //!< colour at point1 and at point2
};
struct GLPoint {
    Index itemID = 0;
    Float3 point;
    Float4 color;
};
//! circle in the global x-y plane; outline points are centre + (r sin a, r cos a, 0)
struct GLCircleXY {
    Index itemID = 0;
    Float3 point; //!< centre
    Float4 color;
    float radius = 0.f;
    Index numberOfSegments = 0; //!< 0: the render setting general.circleTiling
};
//! text anchored at a point; the record owns its text (a deep copy, kept in the
//! list slot across flushes so that refilling a list reuses the buffers)
struct GLText {
    Index itemID = 0;
    Float3 point;
    Float4 color;
    float size = 0.f;    //!< pixels; 0: the render setting general.textSize
    float offsetX = 0.f; //!< horizontal shift in multiples of the text size
    float offsetY = 0.f; //!< vertical shift in multiples of the text size
    std::string text;    //!< UTF-8; never holds a zero byte
};
struct GLTriangle {
    Index itemID = 0;
    Float3 points[3];
    Float3 normals[3];
    Float4 colors[3];
};

//! item id of an item: -1 when systemNumber is -1
inline Index ComputeItemID(Index itemNumber, Index itemType, Index systemNumber)
{
    if (systemNumber == -1) { return -1; }
    return (itemNumber * 8 + itemType) * 16 + systemNumber;
}
//! parts of an item id (arithmetic shift for the number: -128 gives -1)
inline Index ItemIDSystemNumber(Index itemID) { return itemID & 15; }
inline Index ItemIDItemType(Index itemID) { return (itemID >> 4) & 7; }
inline Index ItemIDItemNumber(Index itemID) { return itemID >> 7; }

//! the errors of GraphicsData::ReserveRecords
[[noreturn]] void ThrowRecordsDoNotFit(std::int64_t count, std::int64_t inUse, const char* records, const std::string& shape);
[[noreturn]] void ThrowNoMemoryForRecords(std::int64_t count, const char* records, const std::string& shape);

class GraphicsData
{
public:
    ResizableArray<GLLine> glLines;
    ResizableArray<GLPoint> glPoints;
    ResizableArray<GLCircleXY> glCircles;
    ResizableArray<GLText> glTexts;
    ResizableArray<GLTriangle> glTriangles;
    //! guards flushing and rebuilding (not re-entrant); the add operations take no lock
    tobrel::LockFlag dataLock{0};

    GraphicsData() = default;
    GraphicsData(const GraphicsData&) = delete;
    GraphicsData& operator=(const GraphicsData&) = delete;
    virtual ~GraphicsData() { FlushData(); }

    //! writes the five counts
    virtual void Print(std::ostream& os) const;

    //! empties all five lists under dataLock; capacities (and text buffers) stay
    void FlushData()
    {
        tobrel::LockGuard guard(dataLock);
        FlushDataUnlocked();
    }
    //! the same for a caller that already holds dataLock
    void FlushDataUnlocked()
    {
        glLines.SetNumberOfItems(0);
        glPoints.SetNumberOfItems(0);
        glCircles.SetNumberOfItems(0);
        glTexts.SetNumberOfItems(0);
        glTriangles.SetNumberOfItems(0);
    }

    Index AddLine(const Vector3D& point1, const Vector3D& point2, const Float4& color1, const Float4& color2, Index itemID)
    {
        Index n = glLines.NumberOfItems();
        GLLine& line = glLines[n];
        line.itemID = itemID;
        line.point1 = Float3(point1);
        line.point2 = Float3(point2);
        line.color1 = color1;
        line.color2 = color2;
        return n;
    }
    Index AddPoint(const Vector3D& point, const Float4& color, Index itemID)
    {
        Index n = glPoints.NumberOfItems();
        GLPoint& record = glPoints[n];
        record.itemID = itemID;
        record.point = Float3(point);
        record.color = color;
        return n;
    }
    Index AddCircleXY(const Vector3D& point, float radius, const Float4& color, Index numberOfSegments, Index itemID)
    {
        Index n = glCircles.NumberOfItems();
        GLCircleXY& circle = glCircles[n];
        circle.itemID = itemID;
        circle.point = Float3(point);
        circle.color = color;
        circle.radius = radius;
        circle.numberOfSegments = numberOfSegments;
        return n;
    }
    //! the text is copied up to its first zero byte
    Index AddText(const Vector3D& point, const Float4& color, const char* text, float size, float offsetX, float offsetY, Index itemID)
    {
        return AddText(Float3(point), color, text, size, offsetX, offsetY, itemID);
    }
    Index AddText(const Float3& point, const Float4& color, const char* text, float size, float offsetX, float offsetY, Index itemID)
    {
        Index n = glTexts.NumberOfItems();
        GLText& record = glTexts[n];
        record.itemID = itemID;
        record.point = point;
        record.color = color;
        record.size = size;
        record.offsetX = offsetX;
        record.offsetY = offsetY;
        record.text.assign(text ? text : "");
        return n;
    }
    Index AddTriangle(const Vector3D points[3], const Vector3D normals[3], const Float4 colors[3], Index itemID)
    {
        Index n = glTriangles.NumberOfItems();
        GLTriangle& triangle = glTriangles[n];
        triangle.itemID = itemID;
        for (Index i = 0; i < 3; i++) {
            triangle.points[i] = Float3(points[i]);
            triangle.normals[i] = Float3(normals[i]);
            triangle.colors[i] = colors[i];
        }
        return n;
    }

    //! the most records one list holds (its count is an Index)
    static constexpr std::int64_t maxListRecords = std::numeric_limits<Index>::max();

    //! makes room for count more records of list in one allocation. Generated shapes form their
    //! record counts in 64 bits and reserve them before they write: a count beyond what the list
    //! holds, or one the memory cannot take, throws a runtime error that names the shape (the
    //! text of shape(), made only then, e.g. "spring of 8 windings x 16 tiles") and the kind of
    //! record ("lines")
    template <typename T, typename Describe>
    static void ReserveRecords(ResizableArray<T>& list, std::int64_t count, const char* records, const Describe& shape)
    {
        const std::int64_t n = list.NumberOfItems();
        if (count < 0 || count > maxListRecords - n) { ThrowRecordsDoNotFit(count, n, records, shape()); }
        try {
            list.EnlargeMaxNumberOfItemsTo(static_cast<Index>(n + count));
        } catch (const std::bad_alloc&) {
            ThrowNoMemoryForRecords(count, records, shape());
        }
    }
    template <typename Describe> void ReserveLines(std::int64_t count, const Describe& shape)
    {
        ReserveRecords(glLines, count, "lines", shape);
    }
    template <typename Describe> void ReserveTriangles(std::int64_t count, const Describe& shape)
    {
        ReserveRecords(glTriangles, count, "triangles", shape);
    }

    //! appends count lines at once (reserved as by ReserveRecords) and returns the first of them,
    //! to be filled by the caller (the fast path of shapes made of many lines)
    template <typename Describe> GLLine* AppendLines(std::int64_t count, const Describe& shape)
    {
        ReserveLines(count, shape);
        const Index n = glLines.NumberOfItems();
        glLines.SetNumberOfItems(n + static_cast<Index>(count));
        return glLines.GetDataPointer() + n;
    }

    //! true when the line list is too large to stay in the caches: bulk writers then use
    //! streaming stores
    bool StreamLines() const { return glLines.MaxNumberOfItems() * sizeof(GLLine) > streamingListBytes; }
    bool StreamTriangles() const { return glTriangles.MaxNumberOfItems() * sizeof(GLTriangle) > streamingListBytes; }
    static constexpr std::size_t streamingListBytes = std::size_t(16) << 20;

    Index NumberOfPrimitives() const
    {
        return glLines.NumberOfItems() + glPoints.NumberOfItems() + glCircles.NumberOfItems() + glTexts.NumberOfItems() +
               glTriangles.NumberOfItems();
    }

    //! counts of the five lists, to cut an item's primitives off again (RestoreCounts)
    struct Counts {
        Index lines = 0, points = 0, circles = 0, texts = 0, triangles = 0;
    };
    Counts GetCounts() const
    {
        return Counts{glLines.NumberOfItems(), glPoints.NumberOfItems(), glCircles.NumberOfItems(), glTexts.NumberOfItems(),
                      glTriangles.NumberOfItems()};
    }
    //! drops every record appended after counts were taken
    void RestoreCounts(const Counts& counts)
    {
        glLines.SetNumberOfItems(counts.lines);
        glPoints.SetNumberOfItems(counts.points);
        glCircles.SetNumberOfItems(counts.circles);
        glTexts.SetNumberOfItems(counts.texts);
        glTriangles.SetNumberOfItems(counts.triangles);
    }
};

inline std::ostream& operator<<(std::ostream& os, const GraphicsData& data)
{
    data.Print(os);
    return os;
}
