// Shared rules of the item drawings: item ids, default colours and sizes, the
// contour-marked colour and the access to the computational items of a
// visualization system. Used by the UpdateGraphics operations of all item types.
#pragma once

#include "foundation/LinearAlgebra.h"
#include "foundation/Matrix.h"
#include "foundation/SlimVector.h"
#include "foundation/Vector.h"
#include "primitives/GraphicsData.h"
#include "primitives/GraphicsPrimitives.h"
#include "graphics/VisualizationSystem.h"
#include "settings/VisualizationSettings.h"
#include "system/CSystemData.h"
#include "foundation/ItemTypes.h"

//! label prefix + item number (decoded from itemID) at position, into the system's graphics data
inline void DrawItemNumber(const Vector3D& position, VisualizationSystem& visualizationSystem, Index itemID, const char* prefix,
                           const Float4& color)
{
    DrawItemNumber(position, visualizationSystem.graphicsData, itemID, prefix, color);
}

namespace tobrel::drawing {

//! item id of item number of a kind in the visualization system's system
inline Index ItemID(const VisualizationSystem& vSystem, Index itemNumber, ItemType itemType)
{
    return ComputeItemID(itemNumber, static_cast<Index>(itemType), vSystem.GetSystemNumber());
}

//! the item's colour unless its first component is -1, else the default of the kind
inline Float4 ChooseColor(const Float4& itemColor, const Float4& defaultColor)
{
    return itemColor[0] != -1.f ? itemColor : defaultColor;
}

//! a size parameter, -1 standing for the default of the kind
inline float ChooseSize(float itemSize, float defaultSize) { return itemSize == -1.f ? defaultSize : itemSize; }

//! computational data of the system (the drawings run inside its rebuild)
inline const CSystemData& SystemData(const VisualizationSystem& vSystem) { return *vSystem.cSystemData; }

//! single-precision copy of a 3 x 3 rotation
inline Matrix3DF ToMatrix3DF(const Matrix3D& matrix)
{
    Matrix3DF result(3, 3);
    for (Index i = 0; i < 9; i++) { result.GetDataPointer()[i] = static_cast<float>(matrix.GetDataPointer()[i]); }
    return result;
}

//! 3D symbols: the kind is not drawn simplified and faces are shown
inline bool Draw3D(bool drawSimplified, const VisualizationSettings& settings) { return !drawSimplified && settings.openGL.showFaces; }

//! work vector of the contour values of one drawing (render side; keeps its storage)
ResizableVector& ContourValueVector();

} // namespace tobrel::drawing

//! colour (value, 0, 0, -2) of an output value: component, or the norm (von Mises for six
//! stress values) for component -1; rotations, strains and other components keep the colour
void SetContourMarkedColor(const Vector& value, OutputVariableType outputVariable, Index component, Float4& color);
