// The primitives of one system's scene, rebuilt by the visualization items and
// drawn by the renderer. Both threads reach the lists only under graphicsLock.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"
#include "foundation/SlimVector.h"
#include "system/SpinLock.h"

#include <string>

struct GLLine {
    Index itemID = 0;
    Float3 point1, point2;
    Float4 color1, color2;
};
struct GLPoint {
    Index itemID = 0;
    Float3 point;
    Float4 color;
};
struct GLCircleXY {
    Index itemID = 0;
    Float3 point;
    float radius = 0.f;
    Float4 color;
    int numberOfSegments = 0;
};
struct GLText {
    Index itemID = 0;
    Float3 point;
    Float4 color;
    float size = 0.f;
    float offsetX = 0.f, offsetY = 0.f;
    std::string text;
};
struct GLTriangle {
    Index itemID = 0;
    Float3 points[3];
    Float3 normals[3];
    Float4 colors[3];
    bool isFiniteElement = false;
};

class GraphicsData
{
public:
    ResizableArray<GLLine> glLines;
    ResizableArray<GLPoint> glPoints;
    ResizableArray<GLCircleXY> glCirclesXY;
    ResizableArray<GLText> glTexts;
    ResizableArray<GLTriangle> glTriangles;
    tobrel::LockFlag graphicsLock{0}; //!< guards the five lists

    GraphicsData() = default;
    GraphicsData(const GraphicsData&) = delete;
    GraphicsData& operator=(const GraphicsData&) = delete;

    //! empties all five lists under the graphics lock (capacity kept)
    void FlushData()
    {
        tobrel::LockGuard guard(graphicsLock);
        glLines.SetNumberOfItems(0);
        glPoints.SetNumberOfItems(0);
        glCirclesXY.SetNumberOfItems(0);
        glTexts.SetNumberOfItems(0);
        glTriangles.SetNumberOfItems(0);
    }

    Index NumberOfPrimitives() const
    {
        return glLines.NumberOfItems() + glPoints.NumberOfItems() + glCirclesXY.NumberOfItems() + glTexts.NumberOfItems() +
               glTriangles.NumberOfItems();
    }
};
