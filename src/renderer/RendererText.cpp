// Text of the render window: the textured bitmap font (glyphs generated into
// BitmapFontData.cpp), the stroke font (line strips in a 2 x 4 cell) and the
// UTF-8 decoding to the glyph codes of the bitmap font.
#include "renderer/GlfwRenderer.h"
#include "graphics/RendererLink.h"
#include "renderer/BitmapFont.h"
#include "settings/VisualizationSettings.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace tobrel::renderer;

namespace {
//! glyph codes of the line being drawn (window thread)
std::string lineBuffer;

//! one stroke glyph: character, separate segments, points
struct StrokeEntry {
    char character;
    // When true, the points are taken in pairs, each pair a line of its own; when false, they form
    // one connected strip.
    bool segments;
    // Coordinates alternate as x, y, so the size must be even; y grows upwards and may go below 0,
    // as in the comma.
    std::vector<float> xy;
};

// The table is searched from the front, so its order has no meaning, but a character should appear
// once. Letters are stored in upper case only. '+' has 8 numbers, hence 4 points and 2 separate
// segments. A new entry must not have more points than StrokeGlyph::points can hold, because
// GetStrokeCharacter copies them without a check.
const StrokeEntry strokeFont[] = {
    {' ', false, {}},
    {'!', true, {1, 0, 1, 0.4f, 1, 0.8f, 1, 4}},
    {'\'', false, {1, 4, 1, 3}},
    {'(', false, {1.25f, 4, 0.75f, 3, 0.75f, 1, 1.25f, 0}},
    {')', false, {0.75f, 4, 1.25f, 3, 1.25f, 1, 0.75f, 0}},
    {'*', true, {0.5f, 1, 1.5f, 3, 0.5f, 3, 1.5f, 1, 0.25f, 2, 1.75f, 2}},
    {'+', true, {0.25f, 2, 1.75f, 2, 1, 1.25f, 1, 2.75f}},
    {',', false, {1.1f, 0.3f, 1.1f, 0, 0.8f, -0.4f}},
    {'-', false, {0, 2, 2, 2}},
    {'.', false, {0.9f, 0, 1.1f, 0, 1.1f, 0.2f, 0.9f, 0.2f, 0.9f, 0}},
    {'/', false, {0, 0, 2, 4}},
    {'0', false, {0, 0, 2, 0, 2, 4, 0, 4, 0, 0}},
    {'1', false, {1.5f, 0, 1.5f, 4, 0.5f, 3}},
    {'2', false, {0, 4, 2, 4, 2, 2, 0, 2, 0, 0, 2, 0}},
    {'3', false, {0, 4, 2, 4, 2, 2, 0.5f, 2, 2, 2, 2, 0, 0, 0}},
    {'4', false, {1.5f, 0, 1.5f, 4, 0, 1.5f, 2, 1.5f}},
    {'5', false, {2, 4, 0, 4, 0, 2, 2, 2, 2, 0, 0, 0}},
    {'6', false, {2, 4, 0, 4, 0, 0, 2, 0, 2, 2, 0, 2}},
    {'7', false, {0, 4, 2, 4, 0.5f, 0}},
    {'8', false, {0, 2, 0, 4, 2, 4, 2, 0, 0, 0, 0, 2, 2, 2}},
    {'9', false, {2, 2, 0, 2, 0, 4, 2, 4, 2, 0, 0, 0}},
    {':', true, {0.8f, 0, 1.2f, 0, 0.8f, 3, 1.2f, 3}},
    {'=', true, {0, 2.5f, 2, 2.5f, 0, 1.5f, 2, 1.5f}},
    {'A', false, {0, 0, 1, 4, 2, 0, 1.5f, 2, 0.5f, 2}},
    {'B', false, {0, 2, 1.5f, 2, 2, 1.5f, 2, 0.5f, 1.5f, 0, 0, 0, 0, 4, 1.5f, 4, 2, 3.5f, 2, 2.5f, 1.5f, 2}},
    {'C', false, {2, 0, 0, 0, 0, 4, 2, 4}},
    {'D', false, {0, 0, 1.5f, 0, 2, 0.5f, 2, 3.5f, 1.5f, 4, 0, 4, 0, 0}},
    {'E', false, {2, 0, 0, 0, 0, 2, 1.5f, 2, 0, 2, 0, 4, 2, 4}},
    {'F', false, {0, 0, 0, 2, 1.5f, 2, 0, 2, 0, 4, 2, 4}},
    {'G', false, {2, 4, 0, 4, 0, 0, 2, 0, 2, 2, 1, 2}},
    {'H', false, {0, 0, 0, 4, 0, 2, 2, 2, 2, 4, 2, 0}},
    {'I', false, {0.5f, 0, 1.5f, 0, 1, 0, 1, 4, 0.5f, 4, 1.5f, 4}},
    {'J', false, {0, 1, 0.5f, 0, 1.5f, 0, 2, 0.5f, 2, 4}},
    {'K', false, {0, 4, 0, 0, 0, 2, 2, 4, 0, 2, 2, 0}},
    {'L', false, {0, 4, 0, 0, 2, 0}},
    {'M', false, {0, 0, 0, 4, 1, 2, 2, 4, 2, 0}},
    {'N', false, {0, 0, 0, 4, 2, 0, 2, 4}},
    {'O', false, {0, 3.5f, 0, 0.5f, 0.5f, 0, 1.5f, 0, 2, 0.5f, 2, 3.5f, 1.5f, 4, 0.5f, 4, 0, 3.5f}},
    {'P', false, {0, 0, 0, 4, 2, 4, 2, 2, 0, 2}},
    {'Q', false, {0, 3.5f, 0, 0.5f, 1.5f, 0, 1.75f, 0.25f, 1.5f, 0.5f, 2, 0, 1.75f, 0.25f, 2, 0.5f, 2, 3.5f, 1.5f, 4, 0.5f, 4, 0, 3.5f}},
    {'R', false, {0, 0, 0, 4, 2, 4, 2, 2, 0, 2, 2, 0}},
    {'S', false, {0, 0, 2, 0, 2, 2, 0, 2, 0, 4, 2, 4}},
    {'T', false, {1, 0, 1, 4, 0, 4, 2, 4}},
    {'U', false, {0, 4, 0, 0, 2, 0, 2, 4}},
    {'V', false, {0, 4, 1, 0, 2, 4}},
    {'W', false, {0, 4, 0.5f, 0, 1, 2, 1.5f, 0, 2, 4}},
    {'X', false, {0, 0, 2, 4, 1, 2, 0, 4, 2, 0}},
    {'Y', false, {0, 4, 1, 2, 2, 4, 1, 2, 1, 0}},
    {'Z', false, {0, 4, 2, 4, 0, 0, 2, 0}},
};
// A box with both diagonals in a single strip of 8 points; the top edge is passed twice to get
// from one diagonal to the other.
const float strokeFallback[] = {0, 0, 2, 0, 2, 4, 0, 4, 0, 0, 2, 4, 0, 4, 2, 0};

} // namespace


// Finds the strokes by a linear search and fills the caller's glyph. A character without an entry
// gets the crossed box, so unknown text remains visible instead of vanishing.
void GlfwRenderer::GetStrokeCharacter(unsigned char character, StrokeGlyph& glyph)
{
    // Lower case is drawn with the upper-case strokes: 'b' is 98 - 97 + 65 = 66, 'B'.
    if (character >= 'a' && character <= 'z') { character = (unsigned char)(character - 'a' + 'A'); }
    // DrawStrokeString reuses one glyph for the whole text, so the values of the previous
    // character have to be reset.
    glyph = StrokeGlyph();
    for (const StrokeEntry& entry : strokeFont) {
        if ((unsigned char)entry.character == character) {
            glyph.separateSegments = entry.segments;
            glyph.numberOfPoints = (int)entry.xy.size() / 2;
            for (int i = 0; i < glyph.numberOfPoints; i++) {
                glyph.points[i][0] = entry.xy[2 * i];
                glyph.points[i][1] = entry.xy[2 * i + 1];
            }
            return;
        }
    }
    glyph.numberOfPoints = 8;
    for (int i = 0; i < 8; i++) {
        glyph.points[i][0] = strokeFallback[2 * i];
        glyph.points[i][1] = strokeFallback[2 * i + 1];
    }
}

// Expects position at firstByte, a byte of 128 or more. Returns a glyph code and moves position
// behind the sequence, or returns 0 and leaves position alone when the text ends too early. Code
// 191 stands in for a sequence that has no glyph, 161 for a byte that cannot start one.
int GlfwRenderer::DecodeUTF8Character(const char* text, std::size_t& position, unsigned char firstByte)
{
    int length;
    // The leading bits of the first byte give the length: 11110 for four bytes, 1110 for three,
    // 110 for two.
    if ((firstByte & 0xF8) == 0xF0) {
        length = 4;
    } else if ((firstByte & 0xF0) == 0xE0) {
        length = 3;
    } else if ((firstByte & 0xE0) == 0xC0) {
        length = 2;
    } else {
        // Going on by a single byte lets decoding find its way back at the next valid lead byte.
        position += 1;
        return 161; // stray continuation byte or invalid lead byte
    }
    unsigned char b[4] = {firstByte, 0, 0, 0};
    for (int i = 1; i < length; i++) {
        b[i] = (unsigned char)text[position + i];
        // Stopping at the terminator keeps the loop from reading behind the end of a text that was
        // cut inside a character.
        if (b[i] == 0) { return 0; } // the text ends inside the sequence
    }
    position += length;
    if (length == 2) {
        // Latin-1 characters keep their code point as glyph code. After 0xC2 it equals the second
        // byte; after 0xC3 it is 0x40 higher, so C3 A4 gives 0xA4 + 0x40 = 228. Codes 128 to 159,
        // which are control codes in Latin-1, serve for the Greek letters and symbols below.
        if (b[0] == 0xC2 && b[1] >= 0xA0 && b[1] <= 0xBF) { return b[1]; }
        if (b[0] == 0xC3 && b[1] >= 0x80 && b[1] <= 0xBF) { return b[1] + 0x40; }
        if (b[0] == 0xCE) {
            switch (b[1]) {
            case 0x94: return 133;
            case 0xA0: return 134;
            case 0xA3: return 135;
            case 0xA9: return 136;
            case 0xBA: return 152;
            case 0xBB: return 153;
            case 0xBD: return 154;
            case 0xBE: return 155;
            default: break;
            }
            // Eight consecutive Greek letters map to 144 to 151: CE B1 (alpha) gives 144 and CE B8
            // (theta) gives 151.
            if (b[1] >= 0xB1 && b[1] <= 0xB8) { return 144 + (b[1] - 0xB1); }
        }
        if (b[0] == 0xCF) {
            switch (b[1]) {
            case 0x87: return 130;
            case 0x88: return 131;
            case 0x89: return 132;
            case 0x80: return 156;
            case 0x81: return 157;
            case 0x83: return 158;
            case 0x95: return 159;
            default: break;
            }
        }
        return 191;
    }
    if (length == 3) {
        if (b[0] == 0xE2 && b[1] == 0x88) {
            switch (b[2]) {
            case 0x82: return 128;
            case 0xAB: return 129;
            case 0x9A: return 139;
            case 0x9E: return 143;
            default: break;
            }
        }
        if (b[0] == 0xE2 && b[1] == 0x99 && b[2] == 0xA5) { return 137; }
        if (b[0] == 0xE2 && b[1] == 0x89 && b[2] == 0x88) { return 140; }
        return 191;
    }
    if (b[0] == 0xF0 && b[1] == 0x9F && b[2] == 0x99 && b[3] == 0x82) { return 141; }
    if (b[0] == 0xF0 && b[1] == 0x9F && b[2] == 0x98 && b[3] == 0x92) { return 142; }
    return 191;
}

// Produces one byte per glyph, so the result can be passed directly as display-list numbers. The
// text must end with a zero byte.
std::string GlfwRenderer::DecodeUTF8Text(const char* text)
{
    std::string codes;
    std::size_t position = 0; // texts may be longer than an Index counts
    while (text[position] != 0) {
        const unsigned char c = (unsigned char)text[position];
        int code;
        if (c < 128) {
            code = c;
            position++;
        } else {
            code = DecodeUTF8Character(text, position, c);
            // An incomplete last character is dropped, while the codes before it are kept.
            if (code == 0) { break; }
        }
        // The display lists start at code 32, so a tab or another control character becomes a
        // space instead of selecting a list in front of the font. The line break is kept because
        // DrawBitmapString splits the text at it.
        if (code != '\n' && code < 32) { code = 32; }
        codes.push_back((char)(unsigned char)code);
    }
    return codes;
}

void GlfwRenderer::DrawString(const char* text, float size, const Float3& position, const Float4& color)
{
    VisualizationSettings* settings = GlfwRenderer::RenderSettings();
    if (settings == nullptr || text == nullptr) { return; }
    // Converts a size in pixels to scene units, so text keeps its size on the screen while
    // zooming. The view is 2 * zoom high: size 12 with zoom 1 and a window height of 600 gives 2 *
    // 12 / 600 = 0.04. The maximum avoids a division by zero for a window of height 0.
    const float s = 2.f * size * frameState.zoom / (float)std::max(frameState.currentWindowSize[1], 1);
    if (settings->general.useBitmapText) {
        // The glyph lists are built in font pixels, so the scale is divided by the font's nominal
        // size; the stroke font takes the size itself.
        DrawBitmapString(text, s / (float)tobrel::BitmapFont::fontSize, position, color);
    } else {
        glLineWidth(settings->openGL.textLineWidth);
        if (settings->openGL.textLineSmooth) { glEnable(GL_LINE_SMOOTH); }
        DrawStrokeString(text, s, position, color);
        // Smoothing is switched off again so that it does not affect lines drawn later.
        if (settings->openGL.textLineSmooth) { glDisable(GL_LINE_SMOOTH); }
    }
}

void GlfwRenderer::DrawBitmapString(const char* text, float scale, const Float3& position, const Float4& color)
{
    lineBuffer.clear();
    glEnable(GL_TEXTURE_2D);
    glColor4f(color[0], color[1], color[2], color[3]);
    float yOffset = 0.f;
    auto drawLine = [&]() {
        // The lists shift the matrix as they run, so each line starts from a saved matrix and
        // restores it at its end.
        glPushMatrix();
        glTranslatef(position[0], position[1] + yOffset, position[2]);
        glScalef(scale, scale, scale);
        // Code 32 belongs to the first list: 'A' = 65 calls list fontListBase + 33.
        glListBase(fontListBase - 32);
        // in chunks that a GLsizei counts; each glyph's list moves on by its width
        constexpr std::size_t chunk = std::size_t(1) << 30;
        for (std::size_t start = 0; start < lineBuffer.size(); start += chunk) {
            glCallLists((GLsizei)std::min(chunk, lineBuffer.size() - start), GL_UNSIGNED_BYTE, lineBuffer.data() + start);
        }
        glPopMatrix();
    };
    const std::string codes = DecodeUTF8Text(text);
    for (char code : codes) {
        if (code == '\n') {
            // An empty line draws nothing but still moves the next one down.
            drawLine();
            lineBuffer.clear();
            yOffset -= (float)tobrel::BitmapFont::characterHeight * scale;
        } else {
            lineBuffer.push_back(code);
        }
    }
    // The last line has no line break behind it and is drawn here.
    if (!lineBuffer.empty()) { drawLine(); }
    glDisable(GL_TEXTURE_2D);
}

void GlfwRenderer::DrawStrokeString(const char* text, float scale, const Float3& position, const Float4& color)
{
    std::size_t line = 0, column = 0;
    StrokeGlyph glyph;
    // Works on bytes without UTF-8 decoding: a character of two bytes takes two columns, each with
    // the fallback box.
    for (const char* c = text; *c != 0; c++) {
        if (*c == '\n') {
            line++;
            column = 0;
            continue;
        }
        GetStrokeCharacter((unsigned char)*c, glyph);
        auto vertex = [&](int i) {
            glVertex3f(position[0] + 0.25f * scale * glyph.points[i][0] + (float)column * 0.7f * scale,
                       position[1] + 0.25f * scale * glyph.points[i][1] - (float)line * 1.4f * scale, position[2]);
        };
        if (glyph.separateSegments) {
            // The condition requires both ends of a segment, so a single point left over would be
            // skipped.
            for (int k = 0; 2 * k + 1 < glyph.numberOfPoints; k++) {
                glBegin(GL_LINE_STRIP);
                glColor4f(color[0], color[1], color[2], color[3]);
                vertex(2 * k);
                vertex(2 * k + 1);
                glEnd();
            }
        } else if (glyph.numberOfPoints > 0) {
            glBegin(GL_LINE_STRIP);
            glColor4f(color[0], color[1], color[2], color[3]);
            for (int i = 0; i < glyph.numberOfPoints; i++) { vertex(i); }
            glEnd();
        }
        // A space has no points and draws nothing, yet it takes up its column.
        column++;
    }
}

// Creates one texture and one display list per glyph. It needs a current OpenGL context, and the
// textures come first because the lists record their names.
void GlfwRenderer::InitFontBitmap()
{
    using tobrel::BitmapFont;
    glGenTextures(BitmapFont::numberOfCharacters, fontTextures);
    std::vector<unsigned char> image(48 * BitmapFont::characterHeight * 4);
    for (int g = 0; g < BitmapFont::numberOfCharacters; g++) {
        for (int j = 0; j < BitmapFont::characterHeight; j++) {
            for (int c = 0; c < 48; c++) {
                // Each row is packed with the lowest bit first: column 10 is bit 2 of the row's
                // byte 1.
                const unsigned char byte = tobrel::bitmapFontData[g * BitmapFont::bytesPerCharacter + j * BitmapFont::bytesPerRow + c / 8];
                // The texture is 48 texels wide; columns from characterWidth on are left
                // transparent.
                const bool set = c < BitmapFont::characterWidth && ((byte >> (c % 8)) & 1);
                unsigned char* pixel = &image[4 * (j * 48 + c)];
                // The color is white throughout and the shape lies in alpha alone, so one texture
                // serves for text of any color.
                pixel[0] = pixel[1] = pixel[2] = 255;
                pixel[3] = set ? 255 : 0;
            }
        }
        glBindTexture(GL_TEXTURE_2D, fontTextures[g]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, 4, 48, BitmapFont::characterHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    }
    fontListBase = glGenLists(BitmapFont::numberOfCharacters);
    // The quad is 47 units wide and shows 47 of the 48 texel columns, so about one texel falls on
    // one unit; 47 / 48 - 0.001 is about 0.978.
    const float u = 47.f / 48.f - 0.001f;
    for (int g = 0; g < BitmapFont::numberOfCharacters; g++) {
        glNewList(fontListBase + g, GL_COMPILE);
        glBindTexture(GL_TEXTURE_2D, fontTextures[g]);
        glBegin(GL_QUADS);
        // Texture row 0 lies at the lower edge of the quad, so the glyph data has to start with
        // the bottom row.
        glTexCoord2f(0.001f, 0.f);
        glVertex2i(0, 0);
        glTexCoord2f(u, 0.f);
        glVertex2i(47, 0);
        glTexCoord2f(u, 1.f);
        glVertex2i(47, 99);
        glTexCoord2f(0.001f, 1.f);
        glVertex2i(0, 99);
        glEnd();
        // The shift is part of the list and moves the next glyph to the right by one character
        // width. With GL_COMPILE it is just recorded here and leaves the current matrix unchanged.
        glTranslatef(47.f, 0.f, 0.f);
        glBindTexture(GL_TEXTURE_2D, 0);
        glEndList();
    }
}

void GlfwRenderer::DeleteFonts()
{
    // A list base of 0 means that no font exists, since glGenLists gives a nonzero base on
    // success. Resetting it makes a second call do nothing. The OpenGL context must still be
    // current here.
    if (fontListBase != 0) {
        glDeleteTextures(tobrel::BitmapFont::numberOfCharacters, fontTextures);
        glDeleteLists(fontListBase, tobrel::BitmapFont::numberOfCharacters);
        fontListBase = 0;
    }
}
