// The view of the render window: what the renderer shows and where the mouse is.
#pragma once

#include "foundation/SlimVector.h"
#include "foundation/SlimArray.h"

#include <cmath>

class RenderState
{
public:
    Float3 centerPoint;             //!< centre of the scene
    float maxSceneSize = 1.f;       //!< size of the scene, used for zoom and clipping
    float zoom = 1.f;               //!< half height of the shown area
    SlimArray<int, 2> currentWindowSize; //!< window size in pixels
    Float16 modelRotation;          //!< 4 x 4 rotation of the model, row-major; items 0-2, 4-6, 8-10 are the rotation
    Vector2D mouseCoordinates;      //!< mouse position in pixels
    Vector2D openGLcoordinates;     //!< mouse position in scene coordinates
    bool mouseLeftPressed = false;
    bool mouseRightPressed = false;
    bool mouseMiddlePressed = false;

    RenderState()
    {
        centerPoint = Float3({0.f, 0.f, 0.f});
        currentWindowSize = SlimArray<int, 2>({0, 0});
        for (Index i = 0; i < 16; i++) { modelRotation[i] = (i % 5 == 0) ? 1.f : 0.f; }
        mouseCoordinates = Vector2D({0., 0.});
        openGLcoordinates = Vector2D({0., 0.});
    }
    RenderState(const RenderState&) = default;
    RenderState& operator=(const RenderState&) = default;

    //! after a change of the view: the centre, zoom, scene size and rotation that did not come out
    //! finite get back their values of previous (each as a whole), so the view never holds NaN or inf
    void KeepFiniteView(const RenderState& previous)
    {
        auto finite = [](const float* values, Index count) {
            for (Index i = 0; i < count; i++) {
                if (!std::isfinite(values[i])) { return false; }
            }
            return true;
        };
        if (!finite(centerPoint.GetDataPointer(), 3)) { centerPoint = previous.centerPoint; }
        if (!std::isfinite(zoom)) { zoom = previous.zoom; }
        if (!std::isfinite(maxSceneSize)) { maxSceneSize = previous.maxSceneSize; }
        if (!finite(modelRotation.GetDataPointer(), 16)) { modelRotation = previous.modelRotation; }
    }
};
