// The .ico reader behind mctool brand --icon: what it accepts, what it
// refuses before using a byte, and the group directory it builds.
#include "tests/tools/IconFixture.h"
#include "tools/mctool/IconFile.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Copies the bytes into a new ByteBuffer. The result of Set is not checked.
ByteBuffer Buffer(const std::string& bytes) {
    ByteBuffer buffer;
    buffer.Set(bytes.data(), (_dword)bytes.size());
    return buffer;
}

// Writes value little-endian at byte offset at: 0x11223344 becomes 44 33 22 11.
void PutDword(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++)
        bytes[at + i] = (char)(value >> (8 * i));
}

} // namespace

// Images come back in file order (32, 16, 48), each with the size, bit count, planes and pixel
// bytes the fixture wrote.
TEST(IconFile, ParseFindsEveryImageWithItsDescription) {
    std::string ico = MakeIcon({{32, 0xC81E5A}, {16, 0x1E5AC8}, {48, 0x5AC81E}});
    ByteBuffer file = Buffer(ico);
    Array<IconImage> images;
    String error;
    ASSERT_TRUE(IconFile::Parse(file, images, error)) << Wide(error);
    ASSERT_EQ(3u, images.Length());
    const int sizes[] = {32, 16, 48};
    for (_dword i = 0; i < 3; i++) {
        EXPECT_EQ(sizes[i], images[i].mWidth);
        EXPECT_EQ(sizes[i], images[i].mHeight);
        EXPECT_EQ(32, images[i].mBitCount);
        EXPECT_EQ(1, images[i].mPlanes);
        EXPECT_EQ(IconImageBytes(sizes[i], i == 0 ? 0xC81E5A : i == 1 ? 0x1E5AC8 : 0x5AC81E),
                  std::string((const char*)images[i].mData, images[i].mSize));
    }
}

TEST(IconFile, ParseAcceptsPngImages) {
    // A PNG inside an icon is stored whole; only its signature is checked.
    std::string png("\x89PNG\r\n\x1a\n rest of a png", 23);
    std::string ico = MakeIconFromImages({png});
    ByteBuffer file = Buffer(ico);
    Array<IconImage> images;
    String error;
    ASSERT_TRUE(IconFile::Parse(file, images, error)) << Wide(error);
    ASSERT_EQ(1u, images.Length());
    EXPECT_EQ(png, std::string((const char*)images[0].mData, images[0].mSize));
}

// The good icon has two images. Its directory starts with a 6-byte header, followed by 16-byte
// entries whose size field is at +8 and data offset at +12, so 6 + 16 + 12 is image 2's offset and
// 6 + 12 is image 1's.
TEST(IconFile, ParseRefusesWhatIsNotAnIcon) {
    std::string good = MakeIcon({{16, 0x123456}, {32, 0x654321}});
    struct Case {
        const char* mWhat;
        std::string mBytes;
        const wchar_t* mReason;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", std::string(), L"does not begin with an icon directory"});
    cases.push_back({"a PNG file", std::string("\x89PNG\r\n\x1a\n....", 12), L"does not begin"});
    cases.push_back({"a cursor", good, L"cursor"});
    // Byte 2 holds the file type, and 2 marks a cursor.
    cases.back().mBytes[2] = 2;
    cases.push_back({"no images", good, L"declares 0 images"});
    // The count's high byte is already 0 for two images, so clearing the low byte declares 0.
    cases.back().mBytes[4] = 0;
    cases.push_back({"a huge count", good, L"declares 65535 images"});
    cases.back().mBytes[4] = cases.back().mBytes[5] = (char)0xFF;
    // 30 bytes keep the header, the first entry and only 8 bytes of the second entry.
    cases.push_back({"directory cut off", good.substr(0, 6 + 16 + 8), L"cut off"});
    cases.push_back({"image beyond the end", good, L"image 2"});
    // Image 2's data now starts 10 bytes before the end of the file, so its declared size runs
    // past the end.
    PutDword(cases.back().mBytes, 6 + 16 + 12, (uint32_t)good.size() - 10);
    cases.push_back({"offset wrapping around", good, L"lies outside"});
    // 0xFFFFFFF0 plus the image size wraps around 32 bits, so a sum that is only compared with the
    // file size would look in range.
    PutDword(cases.back().mBytes, 6 + 12, 0xFFFFFFF0u);
    cases.push_back({"image inside the directory", good, L"lies outside"});
    PutDword(cases.back().mBytes, 6 + 12, 6);
    cases.push_back({"zero-sized image", good, L"image 1"});
    PutDword(cases.back().mBytes, 6 + 8, 0);
    // Dropping one byte cuts the last image, which the expected message names as image 2.
    cases.push_back({"truncated file", good.substr(0, good.size() - 1), L"image 2"});
    cases.push_back({"garbage image", MakeIconFromImages({std::string(64, 'x')}), L"neither a PNG nor a bitmap"});
    std::string badBits = IconImageBytes(16, 0);
    badBits[14] = 7; // 7 bits per pixel
    // Byte 14 of a bitmap header is its bit count, and 7 bits per pixel is not accepted.
    cases.push_back({"bitmap with 7 bits", MakeIconFromImages({badBits}), L"neither a PNG nor a bitmap"});
    // Every refusal must leave images empty and put a message that contains the reason in error.
    for (const Case& c : cases) {
        ByteBuffer file = Buffer(c.mBytes);
        Array<IconImage> images;
        String error;
        EXPECT_FALSE(IconFile::Parse(file, images, error)) << c.mWhat;
        EXPECT_EQ(0u, images.Length()) << c.mWhat;
        EXPECT_NE(std::wstring::npos, Wide(error).find(c.mReason)) << c.mWhat << ": " << Wide(error).c_str();
    }
}

// Ids 7 and 3 are given in that order, so the test can tell that each entry keeps its own id.
TEST(IconFile, GroupNamesEveryImageByIdAndReadsBack) {
    std::string ico = MakeIcon({{32, 0xC81E5A}, {16, 0x1E5AC8}});
    ByteBuffer file = Buffer(ico);
    Array<IconImage> images;
    String error;
    ASSERT_TRUE(IconFile::Parse(file, images, error));
    Array<_word> ids;
    ids.Append(7);
    ids.Append(3);
    ByteBuffer group;
    ASSERT_TRUE(IconFile::BuildGroup(images, ids, group));
    // A 6-byte header plus one 14-byte entry per image: 6 + 2 * 14 = 34.
    ASSERT_EQ(6u + 2 * 14, group.Size());
    // The group's entries are the file's entries with the offset replaced by an id.
    for (int i = 0; i < 2; i++) {
        // The first 12 bytes of each group entry match the file entry. The group then ends the
        // entry with the 2-byte id where the file has a 4-byte offset.
        const _byte* entry = group.Data() + 6 + i * 14;
        EXPECT_EQ(0, memcmp(entry, ico.data() + 6 + i * 16, 12)) << i;
    }
    EXPECT_EQ(0, memcmp(group.Data(), ico.data(), 6));
    Array<_word> back;
    // GroupIds returns the ids in entry order, exactly as they were given to BuildGroup.
    ASSERT_TRUE(IconFile::GroupIds(group.Data(), group.Size(), back));
    ASSERT_EQ(2u, back.Length());
    EXPECT_EQ(7, back[0]);
    EXPECT_EQ(3, back[1]);

    // One byte short of a whole entry is refused, and so is building a group with fewer ids than
    // images.
    EXPECT_FALSE(IconFile::GroupIds(group.Data(), group.Size() - 1, back));
    Array<_word> tooFew;
    tooFew.Append(1);
    EXPECT_FALSE(IconFile::BuildGroup(images, tooFew, group));
}
