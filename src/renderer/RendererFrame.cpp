// One frame of the render window: projection, lights, the scene of every system
// and the overlays (banner, information, message or mouse coordinates, colour
// bar, coordinate system); the scene drawing is shared with picking.
#include "renderer/GlfwRenderer.h"
#include "foundation/Timer.h"
#include "foundation/Version.h"
#include "graphics/RendererLink.h"
#include "graphics/VisualizationSystemContainer.h"
#include "settings/VisualizationSettings.h"
#include "foundation/ItemTypes.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

using namespace tobrel::renderer;

// Draws one frame in a fixed order: projection and background, lights, the scene, then the
// overlays, an image capture if one was requested, and the buffer swap. Render copies the
// container's shared render state into frameState under a lock, and the scene and overlays are
// drawn from that copy, so zoom, rotation and window size stay consistent within a frame. The
// scene drawing also has a selection mode, which tags primitives with item names. OpenGL state
// carries over between steps, so their order matters: blending and light setup come before the
// scene, and the overlays replace the model view matrix.
RenderState GlfwRenderer::frameState;

namespace {
// The result can be null before the link is set. Render and RenderGraphicsData test it, while
// DrawFrameOverlays relies on the test already made in Render.
VisualizationSystemContainer* Container() { return links.visualizationSystemContainer.load(std::memory_order_acquire); }

// Each colour channel is multiplied and capped at 1, so 0.9 with factor 1.2 gives 1 rather than
// 1.08. The given alpha replaces that of the colour and is not scaled.
Float4 Scaled(const Float4& color, float factor, float alpha)
{
    return Float4({std::min(color[0] * factor, 1.f), std::min(color[1] * factor, 1.f), std::min(color[2] * factor, 1.f), alpha});
}

void SetLineSmooth(bool smooth)
{
    if (smooth) {
        glEnable(GL_LINE_SMOOTH);
    } else {
        glDisable(GL_LINE_SMOOTH);
    }
}
} // namespace

// Maps window pixels, counted from the lower left corner with y upwards, to the plane spanned by
// Render's glOrtho. With 800 x 600 pixels and zoom 3, y = 0 gives -3, y = 300 gives 0, and x = 800
// gives about 4. The result fits only while the model view matrix is the identity, which is why
// the overlays reset it first.
SlimVectorBase<float, 2> GlfwRenderer::PixelToOpenGLCoordinates(const RenderState& state, float x, float y)
{
    float w = (float)state.currentWindowSize[0];
    float h = (float)state.currentWindowSize[1];
    // A window without width or height would otherwise cause a division by zero here.
    if (w == 0.f) { w = 1.f; }
    if (h == 0.f) { h = 1.f; }
    return SlimVectorBase<float, 2>({((x + 0.01f) * 2.f / w - 1.f) * (w / h) * state.zoom, (2.f * y / h - 1.f) * state.zoom});
}

void GlfwRenderer::Render(GLFWwindow* renderWindow)
{
    // While a Python command runs, the call returns before drawing or swapping, so the window
    // keeps its last picture and frameCounter does not advance.
    if (pythonCommandRunning.load() || renderWindow == nullptr) { return; }
    VisualizationSystemContainer* container = Container();
    VisualizationSettings* settingsPointer = GlfwRenderer::RenderSettings();
    if (container == nullptr || settingsPointer == nullptr) { return; }
    const VisualizationSettings& settings = *settingsPointer;
    // Held until the end of the method, so it also covers the overlays, the image capture and the
    // swap.
    tobrel::LockGuard draw(drawLock);
    InstallWindowSystemErrorHandler(false);

    int w = 0, h = 0;
    glfwGetFramebufferSize(renderWindow, &w, &h);
    {
        // The lock covers just the size update and the copy. Input handling can change the shared
        // state during the slow drawing without disturbing this frame.
        tobrel::LockGuard guard(container->renderStateLock);
        container->renderState.currentWindowSize[0] = w;
        container->renderState.currentWindowSize[1] = h;
        frameState = container->renderState;
    }
    const RenderState& state = frameState;
    const float ratio = (h == 0) ? (float)w : (float)w / (float)h;
    glViewport(0, 0, w, h);

    const Float4& background = settings.general.backgroundColor;
    glClearColor(background[0], background[1], background[2], background[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    const float zoom = state.zoom;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The visible half height equals zoom and the half width is zoom * ratio, so a larger zoom
    // value shows more of the scene. The depth range of 200 scene sizes leaves room for the
    // overlays at 180 and 190, in front of the model.
    glOrtho(-zoom * ratio, zoom * ratio, -zoom, zoom, -200. * state.maxSceneSize, 200. * state.maxSceneSize);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    if (settings.general.useGradientBackground) {
        const Float4& bottom = settings.general.backgroundColorBottom;
        // With the depth test off, OpenGL writes no depth either, so the background quad cannot
        // hide the scene drawn later. The quad needs the identity model view set above to fill the
        // window exactly.
        glDisable(GL_DEPTH_TEST);
        glBegin(GL_QUADS);
        glColor3f(bottom[0], bottom[1], bottom[2]);
        glVertex2f(-zoom * ratio, -zoom);
        glVertex2f(zoom * ratio, -zoom);
        glColor3f(background[0], background[1], background[2]);
        glVertex2f(zoom * ratio, zoom);
        glVertex2f(-zoom * ratio, zoom);
        glEnd();
        glEnable(GL_DEPTH_TEST);
    }

    // Must come before the scene, because it also sets the blending and shading that the scene
    // uses. It restores the model view matrix, so the transformations below start from the
    // identity.
    SetGLLights();
    // OpenGL applies the last multiplied matrix first: points are rotated, then shifted. The
    // centre point is therefore measured in the rotated view, and moving it shifts the picture
    // parallel to the screen at any rotation.
    glTranslated(-state.centerPoint[0], -state.centerPoint[1], 0.);
    glMultMatrixf(state.modelRotation.GetDataPointer());
    RenderGraphicsData(false);

    DrawFrameOverlays(renderWindow, state, w, h);

    // The capture reads the back buffer, whose content is undefined after a swap, so it has to
    // happen here. The overlays are already drawn and become part of the image.
    if (container->SaveImageRequest()) { CaptureFrame(w, h); }
    glfwSwapBuffers(renderWindow);
    ReportWindowSystemErrors();
    frameCounter++;
    // Refits the view during roughly the first second of drawn frames. With an interval of 0.25,
    // counts 1 to 3 give at most 0.75 and refit, and count 4 gives 1 and no longer does. Coming
    // after the swap, the fit cannot alter the frame just shown.
    if ((float)frameCounter * settings.general.graphicsUpdateInterval < 1.f && settings.general.autoFitScene) { ZoomAll(); }
}

// Sizes are fixed in pixels and converted with the current zoom, so the overlays keep their size
// on screen when zooming. Both pointers are used without a test, so the caller must have checked
// them as Render does. The model view matrix is left changed, and the next frame resets it.
void GlfwRenderer::DrawFrameOverlays(GLFWwindow*, const RenderState& state, int w, int h)
{
    VisualizationSystemContainer* container = Container();
    const VisualizationSettings& settings = *GlfwRenderer::RenderSettings();
    const float textScale = fontScale * settings.general.textSize;
    const float topOffset = textScale * 1.5f * 1.400001f;
    const float hh = (h == 0) ? 1.f : (float)h;
    // The length in OpenGL units of textScale pixels, as the window height spans 2 * zoom. With
    // textScale 20, zoom 3 and 600 pixels, u is 0.2.
    const float u = 2.f * textScale * state.zoom / hh;
    const float zText = 190.f * state.maxSceneSize;
    const Float4& textColor = settings.general.textColor;
    auto at = [&](float x, float y, float z) {
        SlimVectorBase<float, 2> p = PixelToOpenGLCoordinates(state, x, y);
        return Float3({p[0], p[1], z});
    };

    int lines = 0;
    // The message text is also handled inside this block. With both settings off, a message is
    // neither drawn nor removed when its time is over.
    if (settings.general.showComputationInfo || settings.window.showMouseCoordinates) {
        glLoadIdentity();
        // The overlays are still depth tested but leave no depth behind, so overlapping texts do
        // not cut into one another. The mask must be switched on again afterwards, since glClear
        // would otherwise not clear the depth buffer in the next frame.
        glDepthMask(GL_FALSE);
        if (settings.general.showComputationInfo) {
            DrawString("TOBREL", 1.400001f * textScale, at(10.f, (float)h - topOffset, zText), textColor);
            std::string message = container->GetComputationMessage(settings.general.showSolverInformation,
                                                                     settings.general.showSolutionInformation, settings.general.showSolverTime);
            if (!settings.general.renderWindowString.empty()) { message = settings.general.renderWindowString + "\n" + message; }
            // Counted after the user's window string was put in front, so its lines are included.
            // The colour bar below uses the count to start beneath the text, and it stays 0 when
            // the information is hidden.
            for (char c : message) { lines += (c == '\n'); }
            DrawString(message.c_str(), textScale, at(10.f, (float)h - 1.400001f * textScale - topOffset, zText), textColor);
            const std::string version = std::string("version ") + tobrel::versionString;
            // There is no right alignment, so the start is set 13 reduced text heights left of the
            // window's right edge. For textScale 20 this is about 195 pixels.
            DrawString(version.c_str(), 0.7500001f * textScale, at((float)w - 13.f * 0.7500001f * textScale, 5.f, zText), textColor);
        }
        const Float3 p4 = at(10.f, 5.f, zText);
        std::string message;
        bool hasMessage = false;
        {
            // The text is copied under the lock and drawn after its release, so threads that set a
            // message do not wait for the drawing.
            tobrel::LockGuard guard(messageLock);
            if (!messageText.empty()) {
                hasMessage = true;
                message = messageText;
                // An expired message is still drawn in this frame, from the copy, and is gone in
                // the next. An end time of 0 keeps it until it is replaced or cleared elsewhere.
                if (messageEndTime != 0. && GetTimeInSeconds() > messageEndTime) { messageText.clear(); }
            }
        }
        if (hasMessage) {
            DrawString(message.c_str(), 0.7500001f * textScale, p4, textColor);
        } else if (settings.window.showMouseCoordinates) {
            // Units per pixel, used to turn the last press position into view coordinates. That
            // position is counted from the top, hence the minus sign for y. With 800 x 600 pixels,
            // zoom 3 and centre 0, s is 0.01 and a press at (500, 200) gives (1, 1).
            const double s = 2. * state.zoom / hh;
            const double lastX = (mouseDrag.pressPosition[0] - 0.5 * w) * s + state.centerPoint[0];
            const double lastY = -(mouseDrag.pressPosition[1] - 0.5 * h) * s + state.centerPoint[1];
            const double mouseX = state.openGLcoordinates[0], mouseY = state.openGLcoordinates[1];
            const double dist = std::sqrt((mouseX - lastX) * (mouseX - lastX) + (mouseY - lastY) * (mouseY - lastY));
            char text[256];
            std::snprintf(text, sizeof(text), "mouse=(%7.3g,%7.3g), last=(%7.3g,%7.3g), dist=%7.3g", mouseX, mouseY, lastX, lastY, dist);
            DrawString(text, 0.7500001f * textScale, p4, textColor);
        }
        glDepthMask(GL_TRUE);
    }

    if (settings.contour.showColorBar && settings.contour.outputVariable != OutputVariableType::_None) {
        glLoadIdentity();
        glDepthMask(GL_FALSE);
        Float3 p = at(10.f, (float)h - topOffset - (float)(lines + 3) * textScale * 1.54f, zText);
        float minimum = 0.f, maximum = 1.f;
        {
            // Protects the list of systems and its first entry while the range is read. Without a
            // system the range stays 0 to 1, and with several the bar shows the range of the
            // first.
            tobrel::LockGuard lists(container->systemListsLock);
            // The exchange is evaluated only when there is more than one system, so a frame with a
            // single system does not use up the one warning.
            if (container->visualizationSystems.NumberOfItems() > 1 && !colorBarWarningShown.exchange(true)) {
                ThreadSafePrint("WARNING: contour plot color bar only works for one single system"); // once per renderer start
            }
            if (container->visualizationSystems.NumberOfItems() > 0) {
                minimum = container->visualizationSystems[0]->contourMinValue;
                maximum = container->visualizationSystems[0]->contourMaxValue;
            }
        }
        const char* variableName = EnumName(outputVariableTypeTable, settings.contour.outputVariable);
        std::ostringstream title;
        title << "contour plot: " << (variableName ? variableName : "Invalid") << "\ncomponent=" << settings.contour.outputVariableComponent
              << "\nmin=" << minimum << ",max=" << maximum;
        DrawString(title.str().c_str(), textScale, p, textColor);
        p[1] -= 3.2f * u;
        const Index n = settings.contour.colorBarTiling;
        const float b = 1.6f * u, a = 2.f * u;
        // pixel height of the window above the first tile's top; the tiles follow each other
        // downwards (upwards for a negative text size): once one lies outside the window, so do
        // all after it, and tiles of no height all lie on the first
        const float step = 1.6f * textScale;
        // The same position as p[1], but in pixels. Both must move together: p[1] drops by 1.6 * u
        // for each tile and tileTop by 1.6 * textScale, so changing one tile height requires
        // changing the other.
        float tileTop = (float)h - topOffset - (float)(lines + 3) * textScale * 1.54f - 3.2f * textScale;
        for (Index i = 0; i < n; i++, tileTop -= step) {
            // With a height of 600, textScale 20 and no information lines, the first top lies at
            // about 401.6 and the step is 32. Tile 12 starts at 17.6 and is drawn, tile 13 would
            // start at -14.4 and ends the loop, however large the tiling is.
            const bool visible = step > 0.f ? tileTop >= 0.f : (step < 0.f ? tileTop <= (float)h : i == 0);
            if (!visible) { break; }
            // The value at the tile's start, so the maximum itself gets no tile: a range of 0 to 1
            // with 4 tiles shows 0, 0.25, 0.5 and 0.75. The division is never by zero, as the loop
            // is not entered for n = 0.
            const float v = minimum + ((float)i / (float)n) * (maximum - minimum);
            const float x0 = p[0], y0 = p[1];
            const Float4 color = ComputeContourColor(minimum, maximum, v);
            // Lies behind the outline and label at zText, so the fill cannot cover them.
            const float zFill = 180.f * state.maxSceneSize;
            glBegin(GL_TRIANGLES);
            glColor3f(color[0], color[1], color[2]);
            glVertex3f(x0, y0, zFill);
            glVertex3f(x0 + a, y0, zFill);
            glVertex3f(x0 + a, y0 - b, zFill);
            glVertex3f(x0, y0, zFill);
            glVertex3f(x0 + a, y0 - b, zFill);
            glVertex3f(x0, y0 - b, zFill);
            glEnd();
            SetLineSmooth(settings.openGL.lineSmooth);
            glLineWidth(settings.openGL.lineWidth);
            glBegin(GL_LINE_STRIP);
            glColor3f(0.1f, 0.1f, 0.1f);
            // Later tiles start at the lower right corner and so include their bottom edge. The
            // first tile omits it, and the top edge of the second tile falls on the same line.
            if (i > 0) { glVertex3f(x0 + a, y0 - b, zText); }
            glVertex3f(x0, y0 - b, zText);
            glVertex3f(x0, y0, zText);
            glVertex3f(x0 + a, y0, zText);
            glVertex3f(x0 + a, y0 - b, zText);
            glEnd();
            SetLineSmooth(false);
            char label[64];
            std::snprintf(label, sizeof(label), "% .2g", v);
            DrawString(label, 0.7500001f * textScale, Float3({x0 + 2.4f * u, y0 - 1.28f * u, p[2]}), textColor);
            p[1] -= b;
        }
        glDepthMask(GL_TRUE);
    }

    if (settings.general.drawCoordinateSystem) {
        const float v = 2.f * textScale * state.zoom / hh;
        const float L = settings.general.coordinateSystemSize * 1.2f * v;
        // Distance of the origin from the left and lower window edges in pixels. A size of 5 with
        // textScale 20 gives 110.
        const float c = settings.general.coordinateSystemSize * textScale + 10.f;
        const SlimVectorBase<float, 2> origin = PixelToOpenGLCoordinates(state, c, c);
        glLoadIdentity();
        // The shift is set before the rotation, so the axes turn with the model around a fixed
        // place in the window corner.
        glTranslatef(origin[0], origin[1], 0.f);
        glMultMatrixf(state.modelRotation.GetDataPointer());
        glDepthMask(GL_FALSE);
        glLineWidth(settings.openGL.lineWidth);
        SetLineSmooth(settings.openGL.lineSmooth);
        glBegin(GL_LINES);
        glColor3f(0.f, 0.f, 0.f);
        const float ends[3][3] = {{L, 0.f, 0.f}, {0.f, L, 0.f}, {0.f, 0.f, L}};
        for (const auto& e : ends) {
            glVertex3f(0.f, 0.f, 0.f);
            glVertex3f(e[0], e[1], e[2]);
        }
        glEnd();
        SetLineSmooth(false);
        const char* labels[3] = {"X(0)", "Y(1)", "Z(2)"};
        // The transpose of a rotation is its inverse. Multiplied after the shift to an axis end,
        // it cancels the model rotation, so the label moves with its axis but keeps facing the
        // viewer.
        Float16 transposed;
        for (int row = 0; row < 4; row++) {
            for (int column = 0; column < 4; column++) { transposed[4 * row + column] = state.modelRotation[4 * column + row]; }
        }
        for (int k = 0; k < 3; k++) {
            glPushMatrix();
            glTranslatef(ends[k][0], ends[k][1], ends[k][2]);
            glMultMatrixf(transposed.GetDataPointer());
            DrawString(labels[k], textScale, Float3({0.4f * v, 0.4f * v, 0.f}), textColor);
            glPopMatrix();
        }
        glDepthMask(GL_TRUE);
    }
}

// Draws the primitives of all linked systems with the matrices set by the caller. The texts undo
// the rotation stored in frameState, so the caller's matrix has to contain that same rotation. In
// selection mode the caller must also have pushed an entry on the name stack, because glLoadName
// fails on an empty one.
void GlfwRenderer::RenderGraphicsData(bool selectionMode)
{
    ResizableArray<GraphicsData*>* list = links.graphicsDataList.load(std::memory_order_acquire);
    VisualizationSystemContainer* container = Container();
    if (list == nullptr || container == nullptr) { return; }
    const VisualizationSettings& settings = container->renderSettings;
    const RenderState& state = frameState;
    Index lastName = -1;
    if (selectionMode) { glLoadName((GLuint)-1); }
    // Loads a name only when the item changes, starting from the -1 loaded above. It has to be
    // called before glBegin, since glLoadName is not allowed between glBegin and glEnd.
    auto name = [&](Index itemID) {
        if (selectionMode && itemID != lastName) {
            glLoadName((GLuint)itemID);
            lastName = itemID;
        }
    };

    const VSettingsInteractive& interactive = settings.interactive;
    const bool highlight = interactive.highlightItemIndex >= 0 && interactive.highlightItemType != ItemType::_None;
    const Index highlightID =
        highlight ? ComputeItemID(interactive.highlightItemIndex, (Index)interactive.highlightItemType, interactive.highlightMbsNumber) : -2;
    const Float4 strong = Scaled(interactive.highlightColor, 1.2f, interactive.highlightColor[3]);
    // Items that are not highlighted get half the brightness and more opacity, up to 0.8: alpha
    // 0.4 becomes 0.6, while 0.6 would give 0.9 and is capped. The faces below use the unscaled
    // highlight colours instead.
    const Float4 weak = Scaled(interactive.highlightOtherColor, 0.5f, std::min(1.5f * interactive.highlightOtherColor[3], 0.8f));
    // Returns a reference to either a local colour or the argument, so the argument must outlive
    // the use of the result. A temporary is valid only within the same statement.
    auto colorOf = [&](Index itemID, const Float4& color) -> const Float4& {
        if (!highlight) { return color; }
        return (itemID == highlightID) ? strong : weak;
    };

    // Taken before the dataLock of each entry and held for the whole loop, so the list cannot
    // change during drawing. Code that needs both locks should keep this order to avoid a
    // deadlock.
    tobrel::LockGuard lists(container->systemListsLock);
    for (GraphicsData* data : *list) {
        if (data == nullptr) { continue; }
        tobrel::LockGuard guard(data->dataLock); // the Python thread may flush a system meanwhile
        const VSettingsOpenGL& gl = settings.openGL;
        glLineWidth(gl.lineWidth);
        if (gl.lineSmooth) { glEnable(GL_LINE_SMOOTH); }

        const float s = settings.general.pointSize;
        for (const GLPoint& point : data->glPoints) {
            name(point.itemID);
            glBegin(GL_LINES);
            glColor4fv(colorOf(point.itemID, point.color).GetDataPointer());
            const Float3& p = point.point;
            glVertex3f(p[0] + s, p[1], p[2]);
            glVertex3f(p[0] - s, p[1], p[2]);
            glVertex3f(p[0], p[1] + s, p[2]);
            glVertex3f(p[0], p[1] - s, p[2]);
            glVertex3f(p[0], p[1], p[2] + s);
            glVertex3f(p[0], p[1], p[2] - s);
            glEnd();
        }
        for (const GLCircleXY& circle : data->glCircles) {
            // Zero segments selects the default tiling. A count still below 1 skips the circle,
            // which also keeps the division by n below valid.
            Index n = circle.numberOfSegments == 0 ? settings.general.circleTiling : circle.numberOfSegments;
            if (n < 1) { continue; }
            if (n > maxCircleSegments) {
                if (!circleWarningShown.exchange(true)) {
                    ThreadSafePrint("WARNING: circles of " + std::to_string(n) + " segments are drawn with " +
                                    std::to_string(maxCircleSegments) + ", more than any window shows"); // once per renderer start
                }
                n = maxCircleSegments;
            }
            name(circle.itemID);
            glBegin(GL_LINE_STRIP);
            glColor4fv(colorOf(circle.itemID, circle.color).GetDataPointer());
            // One vertex more than there are segments closes the strip: n = 4 gives 5 vertices,
            // and the last at 2 pi meets the first.
            for (Index k = 0; k <= n; k++) {
                const double phi = (double)k * 2. * M_PI / (double)n;
                glVertex3f(circle.point[0] + circle.radius * (float)std::sin(phi), circle.point[1] + circle.radius * (float)std::cos(phi),
                           circle.point[2]);
            }
            glEnd();
        }
        for (const GLLine& line : data->glLines) {
            name(line.itemID);
            glBegin(GL_LINES);
            glColor4fv(colorOf(line.itemID, line.color1).GetDataPointer());
            glVertex3fv(line.point1.GetDataPointer());
            glColor4fv(colorOf(line.itemID, line.color2).GetDataPointer());
            glVertex3fv(line.point2.GetDataPointer());
            glEnd();
        }
        if (gl.showFaceEdges) {
            const Float4 edgeColor({0.2f, 0.2f, 0.2f, 1.f});
            for (const GLTriangle& triangle : data->glTriangles) {
                name(triangle.itemID);
                glBegin(GL_LINES);
                glColor4fv(colorOf(triangle.itemID, edgeColor).GetDataPointer());
                for (int i = 0; i < 3; i++) {
                    glVertex3fv(triangle.points[i].GetDataPointer());
                    glVertex3fv(triangle.points[(i + 1) % 3].GetDataPointer());
                }
                glEnd();
            }
        }
        if (gl.lineSmooth) { glDisable(GL_LINE_SMOOTH); }

        // Units per pixel, with a height of at least 1 to avoid dividing by zero. Text offsets
        // count in text sizes: an offset of 0.5 with size 20 is 10 pixels, which is 0.1 units at
        // zoom 3 and 600 pixels.
        const float pixel = 2.f * state.zoom / (float)std::max(state.currentWindowSize[1], 1);
        Float16 transposed;
        for (int row = 0; row < 4; row++) {
            for (int column = 0; column < 4; column++) { transposed[4 * row + column] = state.modelRotation[4 * column + row]; }
        }
        for (const GLText& text : data->glTexts) {
            name(text.itemID);
            const float size = fontScale * (text.size == 0.f ? settings.general.textSize : text.size);
            glPushMatrix();
            glTranslatef(text.point[0], text.point[1], text.point[2]);
            glMultMatrixf(transposed.GetDataPointer());
            DrawString(text.text.c_str(), size, Float3({text.offsetX * pixel * size, text.offsetY * pixel * size, 0.f}),
                       colorOf(text.itemID, text.color));
            glPopMatrix();
        }

        // Faces follow the lines and texts of the same system because blending mixes with what is
        // already in the buffer. Lines behind a transparent face would fail the depth test if they
        // were drawn after it.
        if (gl.showFaces) {
            // Lighting is on for the faces alone. Lines and texts have no normals set and keep
            // their plain colours.
            if (gl.enableLighting) { glEnable(GL_LIGHTING); }
            glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
            for (const GLTriangle& triangle : data->glTriangles) {
                name(triangle.itemID);
                glBegin(GL_TRIANGLES);
                for (int i = 0; i < 3; i++) {
                    // Highlighting takes precedence over both the triangle's own colours and the
                    // transparency setting.
                    if (highlight) {
                        glColor4fv((triangle.itemID == highlightID ? interactive.highlightColor : interactive.highlightOtherColor).GetDataPointer());
                    } else if (gl.facesTransparent) {
                        const Float4& c = triangle.colors[i];
                        // Limits the opacity without raising it: alpha 1 becomes 0.4, and 0.2
                        // stays 0.2.
                        glColor4f(c[0], c[1], c[2], std::min(c[3], 0.4f));
                    } else {
                        glColor4fv(triangle.colors[i].GetDataPointer());
                    }
                    glNormal3fv(triangle.normals[i].GetDataPointer());
                    glVertex3fv(triangle.points[i].GetDataPointer());
                }
                glEnd();
            }
            if (gl.enableLighting) { glDisable(GL_LIGHTING); }
        }
        if (gl.drawFaceNormals) {
            for (const GLTriangle& triangle : data->glTriangles) {
                name(triangle.itemID);
                Float3 centroid;
                for (int k = 0; k < 3; k++) { centroid[k] = (triangle.points[0][k] + triangle.points[1][k] + triangle.points[2][k]) / 3.f; }
                glBegin(GL_LINES);
                glColor4f(0.2f, 0.2f, 0.2f, 1.f);
                glVertex3fv(centroid.GetDataPointer());
                // The normal of the first corner stands for the whole face, which is exact only if
                // the three corners share one normal.
                glVertex3f(centroid[0] + gl.drawNormalsLength * triangle.normals[0][0], centroid[1] + gl.drawNormalsLength * triangle.normals[0][1],
                           centroid[2] + gl.drawNormalsLength * triangle.normals[0][2]);
                glEnd();
            }
        }
        if (gl.drawVertexNormals) {
            for (const GLTriangle& triangle : data->glTriangles) {
                name(triangle.itemID);
                glBegin(GL_LINES);
                for (int i = 0; i < 3; i++) {
                    const Float3& p = triangle.points[i];
                    const Float3& n = triangle.normals[i];
                    glVertex3fv(p.GetDataPointer());
                    glVertex3f(p[0] + gl.drawNormalsLength * n[0], p[1] + gl.drawNormalsLength * n[1], p[2] + gl.drawNormalsLength * n[2]);
                }
                glEnd();
            }
        }
    }
    // Drops the last item's name, so that anything drawn afterwards is not attributed to that
    // item.
    if (selectionMode) { glLoadName((GLuint)-1); }
}

// Transfers the light and material settings to OpenGL in each frame, so changed settings take
// effect with the next one. The settings pointer is used without a test and must not be null.
void GlfwRenderer::SetGLLights()
{
    const VSettingsOpenGL& gl = GlfwRenderer::RenderSettings()->openGL;
    glShadeModel(gl.shadeModelSmooth ? GL_SMOOTH : GL_FLAT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPushMatrix();
    // OpenGL transforms a light position by the model view matrix current at the glLightfv call.
    // With the identity the lights stay fixed to the viewer and do not turn with the model.
    glLoadIdentity();
    glEnable(GL_LIGHTING);
    // The single intensities become grey light with alpha 1. A position whose fourth component is
    // 0 describes a directional light, for which OpenGL ignores the attenuation factors.
    auto light = [](GLenum id, float ambient, float diffuse, float specular, const Float4& position, float constant, float linear, float quadratic) {
        const float a[4] = {ambient, ambient, ambient, 1.f};
        const float d[4] = {diffuse, diffuse, diffuse, 1.f};
        const float s[4] = {specular, specular, specular, 1.f};
        glLightfv(id, GL_AMBIENT, a);
        glLightfv(id, GL_DIFFUSE, d);
        glLightfv(id, GL_SPECULAR, s);
        glLightfv(id, GL_POSITION, position.GetDataPointer());
        glLightf(id, GL_CONSTANT_ATTENUATION, constant);
        glLightf(id, GL_LINEAR_ATTENUATION, linear);
        glLightf(id, GL_QUADRATIC_ATTENUATION, quadratic);
    };
    light(GL_LIGHT0, gl.light0ambient, gl.light0diffuse, gl.light0specular, gl.light0position, gl.light0constantAttenuation,
          gl.light0linearAttenuation, gl.light0quadraticAttenuation);
    light(GL_LIGHT1, gl.light1ambient, gl.light1diffuse, gl.light1specular, gl.light1position, gl.light1constantAttenuation,
          gl.light1linearAttenuation, gl.light1quadraticAttenuation);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, gl.materialShininess);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, gl.materialSpecular.GetDataPointer());
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, gl.materialAmbientAndDiffuse.GetDataPointer());
    glEnable(GL_COLOR_MATERIAL);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, gl.lightModelTwoSide ? 1 : 0);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, gl.lightModelAmbient.GetDataPointer());
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, gl.lightModelLocalViewer ? 1 : 0);
    // Light switches persist between frames, so a light turned off in the settings has to be
    // disabled explicitly.
    if (gl.enableLight0) { glEnable(GL_LIGHT0); } else { glDisable(GL_LIGHT0); }
    if (gl.enableLight1) { glEnable(GL_LIGHT1); } else { glDisable(GL_LIGHT1); }
    glPopMatrix();
    // The lights stay configured, but lighting is off until RenderGraphicsData enables it for the
    // faces.
    glDisable(GL_LIGHTING);
}
