// Drawing of super elements (floating-frame bodies, generic ODE2 body): mesh
// nodes, a triangle surface with per-vertex contour colours, the body number.
#include "graphics/ItemDrawing.h"
#include "system/CNode.h"
#include "system/CObject.h"

#include <stdexcept>
#include <string>

using namespace tobrel::drawing;

// Turns one super element into scene primitives: optional symbols and numbers at its mesh nodes,
// one triangle per row of its mesh, and an optional body number. Nodes and triangles take their
// points from the same local position function, so both show the same scaled deformation. Vertices
// that offer the selected output variable get a marked colour carrying the value, which
// ContourPass later replaces by a contour colour. An exception thrown here ends in DrawItem, which
// drops what this body had already appended.
void VisualizationObjectSuperElement::UpdateGraphics(const VisualizationSettings& s, VisualizationSystem* vSystemPointer, Index itemNumber)
{
    VisualizationSystem& vSystem = *vSystemPointer;
    GraphicsData& g = vSystem.graphicsData;
    const auto& body = dynamic_cast<const CObjectSuperElement&>(*SystemData(vSystem).GetCObjects()[itemNumber]);
    constexpr ConfigurationType visualization = ConfigurationType::Visualization;
    const Index id = ItemID(vSystem, itemNumber, ItemType::Object);
    const Float4 color = ChooseColor(GetColor(), s.bodies.defaultColor);

    Matrix3D frame(3, 3, {1., 0., 0., 0., 1., 0., 0., 0., 1.});
    Vector3D framePosition({0., 0., 0.});
    Index referenceNode = 0;
    if (body.HasReferenceFrame(referenceNode)) {
        const auto& node = static_cast<const CNodeODE2&>(*body.GetCNode(referenceNode));
        frame = node.GetRotationMatrix(visualization);
        framePosition = node.GetPosition(visualization);
    }
    const float f = s.bodies.deformationScaleFactor;
    // Only the deformation is magnified, not the motion of the frame: with reference coordinate 1,
    // current coordinate 1.01 and factor 10, the local result is 1 + 10 * 0.01 = 1.1, which is
    // then rotated and shifted. Without a reference frame, the identity and zero position set
    // above leave it unchanged.
    auto position = [&](Index meshNode) {
        if (f == 1.f) { return body.GetMeshNodePosition(meshNode, visualization); }
        const Vector3D pL = body.GetMeshNodeLocalPosition(meshNode, visualization);
        const Vector3D p0 = body.GetMeshNodeLocalPosition(meshNode, ConfigurationType::Reference);
        return framePosition + frame * (p0 + (Real)f * (pL - p0));
    };

    const Index meshNodes = body.GetNumberOfMeshNodes();
    if (GetShowNodes() && s.nodes.show && meshNodes > 0) {
        // Sizes are diameters, hence the factor 0.5. A size of -1 takes 0.002 of the initial scene
        // size: a scene of size 2 gives the radius 0.5 * 0.002 * 2 = 0.002.
        const Real radius = s.nodes.defaultSize == -1.f ? 0.5 * 0.002 * s.openGL.initialMaxSceneSize : 0.5 * s.nodes.defaultSize;
        const Index tiles = s.nodes.drawNodesAsPoint ? 0 : (s.openGL.showFaces ? s.nodes.tiling : ScaledTiling(s.nodes.tiling, 4));
        const Index systemNumber = vSystem.GetSystemNumber();
        const Float4 grey({0.3f, 0.3f, 0.3f, 1.f});
        for (Index m = 0; m < meshNodes; m++) {
            const Vector3D p = position(m);
            DrawNode(p, radius, color, g, id, s.openGL.showFaces, tiles);
            if (s.nodes.showNumbers) { DrawItemNumber(p, vSystem, systemNumber == -1 ? -1 : systemNumber + 128 * m, "NF", grey); }
        }
    }

    const MatrixBase<int>& mesh = GetTriangleMesh();
    const OutputVariableType variable = s.contour.outputVariable;
    for (Index t = 0; t < mesh.NumberOfRows(); t++) {
        Vector3D points[3], normals[3];
        Float4 colors[3];
        for (Index k = 0; k < 3; k++) {
            const Index m = mesh(t, k);
            if (m < 0 || m >= meshNodes) { // a malformed mesh: this body's graphics are left out
                throw std::runtime_error("triangle mesh refers to mesh node " + std::to_string(m) + ", valid: 0 .. " +
                                         std::to_string(meshNodes - 1));
            }
            points[k] = position(m);
            colors[k] = color;
            // Output types are bit flags and are asked for each mesh node. A node without the
            // selected variable keeps the plain body colour.
            if (((Index)body.GetOutputVariableTypesSuperElement(m) & (Index)variable) != 0) {
                ResizableVector& value = ContourValueVector();
                body.GetOutputVariableSuperElement(variable, m, visualization, value);
                SetContourMarkedColor(value, variable, s.contour.outputVariableComponent, colors[k]);
            }
        }
        ComputeTriangleNormal(points, normals);
        g.AddTriangle(points, normals, colors, id);
    }

    if (s.bodies.showNumbers) { DrawItemNumber(body.GetPosition(Vector3D({0., 0., 0.}), visualization), vSystem, id, "RF", color); }
}
