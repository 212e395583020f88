// Icon files made in memory for the icon and brand tests: every image is a
// 32-bit bitmap of one colour, so a test can tell the images apart.
#pragma once

#include "tests/support/TestSupport.h"

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

inline void AppendLittle(std::string& bytes, uint32_t value, int count) {
    for (int i = 0; i < count; i++)
        bytes += (char)(value >> (8 * i));
}

// The image as an icon stores it: BITMAPINFOHEADER (height doubled for the
// mask), the colour rows bottom-up, then the all-zero AND mask.
inline std::string IconImageBytes(int size, uint32_t rgb) {
    std::string bytes;
    AppendLittle(bytes, 40, 4);
    AppendLittle(bytes, (uint32_t)size, 4);
    AppendLittle(bytes, (uint32_t)size * 2, 4);
    AppendLittle(bytes, 1, 2);
    AppendLittle(bytes, 32, 2);
    AppendLittle(bytes, 0, 4); // BI_RGB
    AppendLittle(bytes, 0, 4 * 5);
    for (int i = 0; i < size * size; i++)
        AppendLittle(bytes, 0xFF000000u | rgb, 4);
    bytes.append((size_t)((size + 31) / 32 * 4 * size), '\0');
    return bytes;
}

inline std::string MakeIconFromImages(const std::vector<std::string>& images, const std::vector<int>& sizes = {}) {
    std::string bytes;
    AppendLittle(bytes, 0, 2);
    AppendLittle(bytes, 1, 2);
    AppendLittle(bytes, (uint32_t)images.size(), 2);
    uint32_t offset = 6 + 16 * (uint32_t)images.size();
    for (size_t i = 0; i < images.size(); i++) {
        int size = i < sizes.size() ? sizes[i] : 16;
        bytes += (char)(size & 0xFF);
        bytes += (char)(size & 0xFF);
        bytes += '\0';
        bytes += '\0';
        AppendLittle(bytes, 1, 2);
        AppendLittle(bytes, 32, 2);
        AppendLittle(bytes, (uint32_t)images[i].size(), 4);
        AppendLittle(bytes, offset, 4);
        offset += (uint32_t)images[i].size();
    }
    for (const std::string& image : images)
        bytes += image;
    return bytes;
}

// {edge length, 0xRRGGBB} per image.
inline std::string MakeIcon(const std::vector<std::pair<int, uint32_t>>& images) {
    std::vector<std::string> data;
    std::vector<int> sizes;
    for (const auto& image : images) {
        data.push_back(IconImageBytes(image.first, image.second));
        sizes.push_back(image.first);
    }
    return MakeIconFromImages(data, sizes);
}
