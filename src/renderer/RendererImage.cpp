// Image export of the render window: the frame just swapped, as an uncompressed
// 24-bit TGA file.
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

void GlfwRenderer::SaveImage()
{
    VisualizationSystemContainer* container = links.visualizationSystemContainer.load(std::memory_order_acquire);
    VisualizationSettings* settings = GlfwRenderer::RenderSettings();
    if (container == nullptr || settings == nullptr || !container->SaveImageRequest()) { return; }
    VisualizationSettings copy = *settings; // the counter advances through ChangeSettings
    const std::string name = NextImageFileName(copy);
    const Index counter = copy.exportImages.saveImageFileCounter;
    if (counter != settings->exportImages.saveImageFileCounter) {
        ChangeSettings([counter](VisualizationSettings& v) { v.exportImages.saveImageFileCounter = counter; });
    }
    SaveSceneToFile(name);
    container->SaveImageFinished(); // also when writing failed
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

void GlfwRenderer::SaveSceneToFile(const std::string& fileName)
{
    int w, h;
    {
        VisualizationSystemContainer* container = links.visualizationSystemContainer.load(std::memory_order_acquire);
        tobrel::LockGuard guard(container->renderStateLock);
        w = container->renderState.currentWindowSize[0];
        h = container->renderState.currentWindowSize[1];
    }
    if (w <= 0 || h <= 0) { return; }
    std::vector<unsigned char> pixels((size_t)w * h * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_FRONT);
    glReadPixels(0, 0, w, h, GL_BGR, GL_UNSIGNED_BYTE, pixels.data());
    if (!WriteTGAFile(fileName, w, h, pixels.data())) {
        ThreadSafePrint("GlfwRenderer::SaveSceneToFile: Failed to open image file <" + fileName + ">");
    }
}
