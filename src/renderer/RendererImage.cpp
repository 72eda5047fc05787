// Image export of the render window: the frame drawn for the request, read from the
// back buffer before its swap, as an uncompressed 24-bit TGA file.
#include "renderer/GlfwRenderer.h"
#include "foundation/OutputStream.h"
#include "graphics/RendererLink.h"
#include "graphics/VisualizationSystemContainer.h"
#include "settings/VisualizationSettings.h"

#include <GL/gl.h>

#include <cstdio>
#include <fstream>
#include <vector>

using namespace tobrel::renderer;

#ifndef GL_BGR
#define GL_BGR 0x80E0
#endif

std::string GlfwRenderer::NextImageFileName(VisualizationSettings& settings)
{
    std::string name = settings.exportImages.saveImageFileName;
    if (!settings.exportImages.saveImageSingleFile) {
        char counter[32];
        std::snprintf(counter, sizeof(counter), "%05d", (int)settings.exportImages.saveImageFileCounter);
        name += counter;
        settings.exportImages.saveImageFileCounter += 1;
    }
    return name + ".tga";
}

namespace {
//! the frame read for the requested image (window thread only)
struct CapturedFrame {
    enum class Status { none, read, failed } status = Status::none;
    std::vector<unsigned char> pixels; //!< blue-green-red, bottom row first
    int width = 0, height = 0;
    unsigned error = 0; //!< the OpenGL error of a failed read
} capturedFrame;
} // namespace

void GlfwRenderer::CaptureFrame(int width, int height)
{
    capturedFrame.width = width;
    capturedFrame.height = height;
    capturedFrame.error = 0;
    if (width <= 0 || height <= 0) { // no pixels to read (a window iconified by some window systems)
        capturedFrame.status = CapturedFrame::Status::failed;
        return;
    }
    // errors of the frame's drawing are not the read's
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {}
    capturedFrame.pixels.resize((size_t)width * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_BGR, GL_UNSIGNED_BYTE, capturedFrame.pixels.data());
    capturedFrame.error = glGetError();
    capturedFrame.status = capturedFrame.error == GL_NO_ERROR ? CapturedFrame::Status::read : CapturedFrame::Status::failed;
}

void GlfwRenderer::SaveImage()
{
    VisualizationSystemContainer* container = links.visualizationSystemContainer.load(std::memory_order_acquire);
    VisualizationSettings* settings = GlfwRenderer::RenderSettings();
    if (container == nullptr || settings == nullptr || !container->SaveImageRequest()) { return; }
    if (capturedFrame.status == CapturedFrame::Status::none) { return; } // no frame drawn for the request yet: the next one is
    VisualizationSettings copy = *settings; // the counter advances through ChangeSettings
    const std::string name = NextImageFileName(copy);
    const Index counter = copy.exportImages.saveImageFileCounter;
    if (counter != settings->exportImages.saveImageFileCounter) {
        ChangeSettings([counter](VisualizationSettings& v) { v.exportImages.saveImageFileCounter = counter; });
    }
    SaveSceneToFile(name);
    container->SaveImageFinished(); // also when reading or writing failed
}

bool GlfwRenderer::WriteTGAFile(const std::string& fileName, int width, int height, const unsigned char* pixelsBGR)
{
    try {
        CreateDirectoriesForFile(fileName);
    } catch (...) {
        return false; // reported by the caller as a file that cannot be opened
    }
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) { return false; }
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      (unsigned char)(width & 0xFF), (unsigned char)((width >> 8) & 0xFF),
                                      (unsigned char)(height & 0xFF), (unsigned char)((height >> 8) & 0xFF), 24, 0};
    file.write(reinterpret_cast<const char*>(header), 18);
    file.write(reinterpret_cast<const char*>(pixelsBGR), (std::streamsize)width * height * 3);
    file.close();
    return !file.fail();
}

bool GlfwRenderer::SaveSceneToFile(const std::string& fileName)
{
    const CapturedFrame::Status status = capturedFrame.status;
    capturedFrame.status = CapturedFrame::Status::none; // each capture is written once
    if (status == CapturedFrame::Status::none) { return false; }
    if (status == CapturedFrame::Status::failed) {
        std::string reason;
        if (capturedFrame.error != 0) {
            char code[16];
            std::snprintf(code, sizeof(code), "0x%04X", capturedFrame.error);
            reason = std::string("the frame could not be read (OpenGL error ") + code + ")";
        } else {
            reason = "the window has no pixels (size " + std::to_string(capturedFrame.width) + " x " + std::to_string(capturedFrame.height) + ")";
        }
        ThreadSafePrint("GlfwRenderer::SaveSceneToFile: " + reason + "; image file <" + fileName + "> not written");
        return false;
    }
    if (HasEmbeddedNull(fileName)) { // the system would write the file named by the part before the NUL
        ThreadSafePrint("GlfwRenderer::SaveSceneToFile: " + EmbeddedNullText("visualizationSettings.exportImages.saveImageFileName", fileName) +
                        "; image file not written");
        return false;
    }
    if (!WriteTGAFile(fileName, capturedFrame.width, capturedFrame.height, capturedFrame.pixels.data())) {
        ThreadSafePrint("GlfwRenderer::SaveSceneToFile: Failed to open image file <" + fileName + ">");
        return false;
    }
    return true;
}
