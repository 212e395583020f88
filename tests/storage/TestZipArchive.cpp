/*
 * Tests the zip archive reader against a zip written by another program and against zips built
 * here byte by byte. Helpers assemble local entries with a raw-deflate or stored body and
 * optionally false CRC, size or flag fields, then a central directory signature. The tests cover
 * lookups that ignore case and slash direction, the extension filter, and archives named as a
 * folder prefix. They also cover refusal of corrupt entries and of names that leave the folder,
 * entries that survive a later failure, empty entries, and opening from a file. A seeded fuzz run
 * over mutated zips closes the file.
 */
#include "tests/support/TestSupport.h"

#include "common/Log.h"
#include "storage/DataStream.h"
#include "storage/ZipArchive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Written by Python's zipfile: Readme.txt stored, a "tex/" folder entry and
// tex/Stone.dds deflated ("stone " 50 times), then the central directory.
const char kPythonZip[] =
    "\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x50\x98\x9f\x67\x9f\x12\x00\x00\x00\x12\x00"
    "\x00\x00\x0a\x00\x00\x00\x52\x65\x61\x64\x6d\x65\x2e\x74\x78\x74\x68\x65\x6c\x6c\x6f\x20\x66\x72"
    "\x6f\x6d\x20\x70\x79\x74\x68\x6f\x6e\x0a\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x50"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x74\x65\x78\x2f\x50\x4b\x03\x04"
    "\x14\x00\x00\x00\x08\x00\x00\x00\x21\x50\xfa\x62\xd0\x9b\x0c\x00\x00\x00\x2c\x01\x00\x00\x0d\x00"
    "\x00\x00\x74\x65\x78\x2f\x53\x74\x6f\x6e\x65\x2e\x64\x64\x73\x2b\x2e\xc9\xcf\x4b\x55\x28\x1e\x25"
    "\x89\x20\x01\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00\x00\x21\x50\x98\x9f\x67\x9f\x12"
    "\x00\x00\x00\x12\x00\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x00\x00\x00"
    "\x00\x52\x65\x61\x64\x6d\x65\x2e\x74\x78\x74\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00"
    "\x00\x21\x50\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x80\x01\x3a\x00\x00\x00\x74\x65\x78\x2f\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x08"
    "\x00\x00\x00\x21\x50\xfa\x62\xd0\x9b\x0c\x00\x00\x00\x2c\x01\x00\x00\x0d\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x80\x01\x5c\x00\x00\x00\x74\x65\x78\x2f\x53\x74\x6f\x6e\x65\x2e\x64\x64\x73"
    "\x50\x4b\x05\x06\x00\x00\x00\x00\x03\x00\x03\x00\xa5\x00\x00\x00\x93\x00\x00\x00\x00\x00";

// Window bits of -15 give raw deflate with no zlib header or trailer, the form zip method 8
// stores. The output is sized by deflateBound, so a single Z_FINISH call fits it all, and it is
// then cut to total_out.
std::string RawDeflate(const std::string& plain) {
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, (uLong)plain.size()), '\0');
    z.next_in = (Bytef*)plain.data();
    z.avail_in = (uInt)plain.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Zip fields are little-endian, so the low byte goes first; Put32 is two Put16 calls, low half
// first.
void Put16(std::string& s, _dword v) {
    s.push_back((char)(v & 0xFF));
    s.push_back((char)((v >> 8) & 0xFF));
}
void Put32(std::string& s, _dword v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// One local entry; the fields a test wants to lie about can be overridden.
struct ZipEntry {
    std::string name;
    std::string plain;
    bool deflate = true;
    _dword flags = 0;
    // In brace initialisation the fields follow this order, so {"a.bin", good, true, 0, 12345}
    // sets crc and a seventh value sets plainSize.
    long long crc = -1, packedSize = -1, plainSize = -1; // -1: the true value
};

// Writes the 30-byte local header: signature, version 20, flags, method (8 deflate or 0 stored),
// zero time and date, CRC, packed size, plain size, name length, and extra length 0. The name and
// body follow it. The method sits at byte offset 4+2+2 = 8.
std::string LocalEntry(const ZipEntry& e) {
    std::string data = e.deflate ? RawDeflate(e.plain) : e.plain;
    std::string s;
    Put32(s, 0x04034B50);
    Put16(s, 20);
    Put16(s, e.flags);
    Put16(s, e.deflate ? 8 : 0);
    Put32(s, 0); // time and date
    Put32(s, e.crc >= 0 ? (_dword)e.crc : (_dword)crc32(0, (const Bytef*)e.plain.data(), (uInt)e.plain.size()));
    Put32(s, e.packedSize >= 0 ? (_dword)e.packedSize : (_dword)data.size());
    Put32(s, e.plainSize >= 0 ? (_dword)e.plainSize : (_dword)e.plain.size());
    Put16(s, (_dword)e.name.size());
    Put16(s, 0);
    return s + e.name + data;
}

// Local entries, then a central-directory header (only its signature is
// read) followed by enough bytes to pass the reader's 30-byte margin.
std::string Zip(const std::vector<ZipEntry>& entries) {
    std::string s;
    for (const ZipEntry& e : entries)
        s += LocalEntry(e);
    Put32(s, 0x02014B50);
    // The signature plus 42 zero bytes gives 46, the size of a fixed central directory header.
    s.append(42, '\0');
    return s;
}

// Distinct marker strings let a failed comparison show whether the resource was missing or could
// not be read.
std::string Read(IDataArchive& archive, StringPtr name) {
    IDataStream* stream = archive.LoadResource(name);
    if (stream == nullptr)
        return "<absent>";
    ByteBuffer buffer;
    bool ok = stream->ReadBuffer(buffer, false);
    DataStream::Release(stream);
    return ok ? std::string((const char*)buffer.Data(), buffer.Size()) : "<unreadable>";
}

// The first context is the name vector, and returning true continues the enumeration.
bool Collect(StringPtr name, void* c1, void*) {
    ((std::vector<std::wstring>*)c1)->push_back(name.Text());
    return true;
}

bool OpenZip(ZipArchive& archive, const std::string& bytes) {
    return archive.Open((const _byte*)bytes.data(), (_dword)bytes.size());
}

// Repeats abcabd but shifts each letter by (i/997)%3, so the data compresses without being
// trivial. For example, i = 997 gives "abcabd"[1] + 1 = 'c'.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = (char)("abcabd"[i % 6] + (i / 997) % 3);
    return s;
}

} // namespace

TEST(ZipArchive, OpensAZipWrittenByAnotherProgram) {
    ZipArchive archive(nullptr, L"", L"");
    ASSERT_TRUE(OpenZip(archive, std::string(kPythonZip, sizeof(kPythonZip) - 1)));
    EXPECT_EQ(5u, archive.GetType());
    // Lookups ignore case, and the stored entry comes back byte for byte.
    EXPECT_EQ("hello from python\n", Read(archive, L"readme.TXT"));
    std::string stones;
    for (int i = 0; i < 50; i++)
        stones += "stone ";
    // Backslash and forward slash name the same entry, and the deflated body inflates to 300
    // bytes.
    EXPECT_EQ(stones, Read(archive, L"Tex\\stone.dds"));
    _dword size = 0;
    Digest128 digest = {0, 0, 0, 0};
    ASSERT_TRUE(archive.QueryResource(L"tex/stone.dds", size, digest));
    EXPECT_EQ(300u, size);
    EXPECT_TRUE(digest == Digest128({crc32(0, (const Bytef*)stones.data(), 300), 0, 0, 0})) << "the CRC is the digest";
    std::vector<std::wstring> names;
    EXPECT_EQ(2, archive.Enumerate(Collect, &names, nullptr)) << "the folder entry is no resource";
    std::sort(names.begin(), names.end());
    // The stored names are lowercase with backslashes, whatever the zip held.
    EXPECT_EQ((std::vector<std::wstring>{L"readme.txt", L"tex\\stone.dds"}), names);
    ByteBuffer image;
    image.Set("keep", 4);
    EXPECT_FALSE(archive.PackToBuffer(image)) << "nothing was packed";
    EXPECT_EQ(4u, image.Size()) << "a zip archive leaves the buffer alone";
}

TEST(ZipArchive, TheExtensionFilterKeepsMatchingEntriesOnly) {
    std::string zip = Zip({{"readme.txt", "read me"}, {"a.DDS", Pattern(3000)}});
    ZipArchive archive(nullptr, L"", L"dds");
    ASSERT_TRUE(OpenZip(archive, zip));
    // Only a.DDS passes the dds filter, and the filter ignores case.
    EXPECT_EQ(1, archive.Enumerate(nullptr, nullptr, nullptr));
    // The lookup also finds the entry without its extension.
    EXPECT_EQ(Pattern(3000), Read(archive, L"a"));
    EXPECT_EQ(Pattern(3000), Read(archive, L"A.dds"));
    EXPECT_FALSE(archive.HasResource(L"readme.txt"));
    EXPECT_TRUE(archive.DeleteResource(L"a.dds"));
    // After deletion, the extension-less name no longer finds it either.
    EXPECT_FALSE(archive.HasResource(L"a"));
}

TEST(ZipArchive, ANamedArchiveStoresUnderItsNameAndLooksUpTheNameAsGiven) {
    ZipArchive archive(nullptr, L"./Skins/Blue/", L"");
    // The name loses its leading ./ and trailing slash and becomes lowercase with backslashes.
    EXPECT_EQ(L"skins\\blue", std::wstring(archive.GetName().Text()));
    ASSERT_TRUE(OpenZip(archive, Zip({{"Logo.png", "png bytes", false}})));
    // Entries are reachable only with the archive name as prefix, and the stream reports that full
    // normalized name.
    EXPECT_FALSE(archive.HasResource(L"logo.png"));
    EXPECT_EQ("png bytes", Read(archive, L"skins/blue/logo.png"));
    IDataStream* stream = archive.LoadResource(L"Skins/Blue/Logo.png");
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(L"skins\\blue\\logo.png", std::wstring(stream->GetName().Text()));
    DataStream::Release(stream);
}

TEST(ZipArchive, BrokenZipsFailTheOpen) {
    std::string good = Pattern(5000);
    struct Case {
        const char* what;
        std::string zip;
        // Each case fails the open, and where logged is set the error log must contain that text.
        // A null logged value still requires failure.
        const wchar_t* logged; // null: failed without a message of ours
    } cases[] = {
        {"CRC mismatch", Zip({{"a.bin", good, true, 0, 12345}}), L"CRC-32 mismatch"},
        {"stored CRC mismatch", Zip({{"a.bin", good, false, 0, 12345}}), L"CRC-32 mismatch"},
        {"stored sizes differ", Zip({{"a.bin", good, false, 0, -1, -1, 4999}}), L"stored entry with two sizes"},
        {"deflated size too small", Zip({{"a.bin", good, true, 0, -1, -1, 4999}}), L"does not inflate"},
        {"deflated size too large", Zip({{"a.bin", good, true, 0, -1, -1, 5001}}), L"does not inflate"},
        {"size beyond any deflate", Zip({{"a.bin", good, true, 0, -1, -1, 0xFFFFFFF0}}), L"beyond what the data"},
        {"packed size past the end", Zip({{"a.bin", good, true, 0, -1, 0x7FFFFFFF}}), nullptr},
        {"packed size wraps", Zip({{"a.bin", good, true, 0, -1, 0xFFFFFFFF}}), nullptr},
        {"flag 0x80", Zip({{"a.bin", good, true, 0x80}}), nullptr},
        {"parent folder", Zip({{"../evil.dll", "x"}}), L"leaves the folder"},
        {"climbing out", Zip({{"a/../../evil.dll", "x"}}), L"leaves the folder"},
        {"rooted", Zip({{"/windows/evil.dll", "x"}}), L"leaves the folder"},
        {"drive", Zip({{"c:/windows/evil.dll", "x"}}), L"leaves the folder"},
        {"share", Zip({{"\\\\host\\share\\evil.dll", "x"}}), L"leaves the folder"},
        {"device", Zip({{"sub/aux.txt", "x"}}), L"leaves the folder"},
        {"only 30 bytes", std::string(30, '\0'), nullptr},
        {"not a zip", std::string(200, 'z'), nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ZipArchive archive(nullptr, L"", L"");
        EXPECT_FALSE(OpenZip(archive, c.zip)) << c.what;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.ErrorsHave(c.logged)) << c.what;
        }
        // No refused entry may be entered into the archive.
        EXPECT_FALSE(archive.HasResource(L"a.bin")) << c.what;
    }
    // The unsupported method 6 (implode).
    std::string imploded = Zip({{"a.bin", good, false}});
    // Byte offset 8 is the low byte of the method field, so this turns the stored entry into
    // method 6.
    imploded[8] = 6;
    ZipArchive archive(nullptr, L"", L"");
    EXPECT_FALSE(OpenZip(archive, imploded));
}

TEST(ZipArchive, EntriesBeforeAFailureStay) {
    // The second entry carries CRC 1 and is refused, while the first was already entered and
    // stays.
    std::string zip = Zip({{"first.bin", "one"}, {"second.bin", "two", true, 0, 1}});
    ZipArchive archive(nullptr, L"", L"");
    LogCapture log;
    EXPECT_FALSE(OpenZip(archive, zip));
    EXPECT_EQ("one", Read(archive, L"first.bin"));
    EXPECT_FALSE(archive.HasResource(L"second.bin"));
}

TEST(ZipArchive, EmptyEntriesAndTheFileFormOpen) {
    // Covers a stored empty body, a deflated empty body, and flag 0x800, the zip flag for UTF-8
    // names, which must not cause a refusal.
    std::string zip = Zip({{"empty.txt", "", false}, {"empty.bin", ""}, {"utf8.txt", "u", false, 0x800}});
    TempFolder folder;
    String path = folder.File(L"a.zip");
    ASSERT_TRUE(WriteFileBytes(path, zip));
    ZipArchive archive(nullptr, L"", L"");
    ASSERT_TRUE(archive.OpenFile(path));
    EXPECT_EQ("", Read(archive, L"empty.txt"));
    EXPECT_EQ("", Read(archive, L"empty.bin"));
    EXPECT_EQ("u", Read(archive, L"utf8.txt"));
    ZipArchive missing(nullptr, L"", L"");
    // A file that does not exist fails OpenFile.
    EXPECT_FALSE(missing.OpenFile(folder.File(L"missing.zip")));
}

// Mutated zips: every open must end cleanly, and whatever an open (even a
// failed one) entered must be a resource whose bytes match its CRC digest.
TEST(ZipArchive, TenThousandMutatedZipsOpenCleanly) {
    std::string base = Zip({{"data/a.dds", Pattern(2000)}, {"b.txt", "stored text", false},
                            {"c/d.bin", Pattern(700) + std::string(300, 'q')}});
    // A fixed seed keeps every round reproducible, so a failing round number can be replayed.
    std::mt19937 rng(4034);
    // Boundary values copied over any four bytes, so sizes, offsets and CRCs meet extremes.
    static const _dword edges[] = {0, 1, 30, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000000, 2000};
    // Logging is off so thousands of expected errors stay quiet; it is turned back on before any
    // FAIL, which returns from the test.
    Log::SetEnabled(false);
    size_t opened = 0, entries = 0;
    for (size_t round = 0; round < 10000; round++) {
        std::string bytes = base;
        int edits = 1 + (int)(rng() % 4);
        for (int k = 0; k < edits; k++) {
            size_t at = rng() % bytes.size();
            // The mutations are: replace a byte, flip one bit, truncate while keeping at least one
            // byte, overwrite four bytes with an edge value, or insert 1 to 4 copies of a random
            // byte.
            switch (rng() % 5) {
            case 0: bytes[at] = (char)rng(); break;
            case 1: bytes[at] ^= (char)(1 << (rng() % 8)); break;
            case 2: bytes.resize(std::max<size_t>(at, 1)); break;
            case 3: {
                _dword v = edges[rng() % 8];
                if (bytes.size() >= 4) {
                    // Limiting at to size-4 keeps the four-byte copy inside the string.
                    at = rng() % (bytes.size() - 3);
                    memcpy(&bytes[at], &v, 4);
                }
                break;
            }
            default: bytes.insert(at, std::string(1 + rng() % 4, (char)rng())); break;
            }
        }
        ZipArchive archive(nullptr, L"", L"");
        opened += OpenZip(archive, bytes) ? 1 : 0;
        struct Check {
            ZipArchive* archive;
            size_t bad;
        } check = {&archive, 0};
        // The lambda captures nothing, so it converts to the plain callback pointer, and Check
        // travels through the context argument. Each entry must load, read fully, and match the
        // CRC that the digest's w0 holds.
        archive.Enumerate(
            [](StringPtr name, void* c, void*) {
                Check* k = (Check*)c;
                IDataStream* stream = k->archive->LoadResource(name);
                ByteBuffer data;
                if (stream == nullptr || !stream->ReadBuffer(data, false) ||
                    crc32(0, data.Data(), data.Size()) != stream->GetDigest().w0)
                    k->bad++;
                DataStream::Release(stream);
                return true;
            },
            &check, nullptr);
        entries += (size_t)archive.Enumerate(nullptr, nullptr, nullptr);
        if (check.bad != 0) {
            Log::SetEnabled(true);
            FAIL() << "round " << round << ": an entry whose bytes fail its CRC";
        }
    }
    Log::SetEnabled(true);
    // Of 10000 rounds, more than 500 must open and more than 5000 entries must be entered in
    // total, so the mutations do not refuse everything.
    EXPECT_GT(opened, 500u) << "some mutations leave an openable zip";
    EXPECT_GT(entries, 5000u);
}
