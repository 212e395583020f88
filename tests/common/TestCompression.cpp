/*
 * Tests the compression container, whose layout these checks pin down: a 20-byte header holding
 * the marker (its first 8 bytes, then five LZMA property bytes and three zeros, for LZMA; all 16
 * bytes for zlib), the data length as a little-endian word at offset 16, then the compressed
 * stream. Round trips run through buffer, stream and file expansion, and containers built directly
 * with the LZMA SDK and zlib must expand too. Damaged containers and lying size words must fail
 * without changing the input, without leaving a temporary file and without large allocations, and
 * streamed output must arrive in bounded steps.
 */
#include "common/Compression.h"
#include "tests/support/TestSupport.h"

#include "LzmaDec.h"
#include "LzmaEnc.h"
#include <zlib.h>

#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <stdlib.h>
#include <string.h>

#include <string>

// ---- data and helpers ----------------------------------------------------------

static std::string TextData(size_t length, unsigned seed = 1) {
    // Nine words mixing text, names, line breaks and JSON give compressible data that still
    // varies; the same seed always gives the same text.
    static const char* words[] = {"texture ", "model ", "grass_01.dds ", "\r\n", "server ", "0123 ", "loader ",
                                  "portal ", "{\"id\": 7} "};
    std::string text;
    unsigned state = seed;
    while (text.size() < length) {
        // A linear congruential step; its upper bits pick the next word, since the low bits of
        // such a generator repeat quickly.
        state = state * 1103515245u + 12345;
        text += words[(state >> 16) % 9];
    }
    text.resize(length);
    return text;
}

static std::string RandomData(size_t length, unsigned seed = 1) {
    std::string bytes(length, '\0');
    unsigned state = seed;
    for (size_t i = 0; i < length; i++) {
        state = state * 1103515245u + 12345;
        // Each byte comes from the generator's upper bits, giving data that barely compresses.
        bytes[i] = (char)(state >> 16);
    }
    return bytes;
}

static std::string Bytes(const ByteBuffer& buffer) {
    // An empty buffer may have no data pointer, so it maps to an empty string instead of being
    // read.
    return buffer.Size() == 0 ? std::string() : std::string((const char*)buffer.Data(), buffer.Size());
}

static void Fill(ByteBuffer& buffer, const std::string& bytes) { buffer.Set(bytes.data(), (_dword)bytes.size()); }

// Reads the size word at offset 16, little-endian: bytes A0 86 01 00 give 100000.
static _dword SizeWord(const std::string& container) {
    const _byte* p = (const _byte*)container.data() + 16;
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((_dword)p[3] << 24);
}

static void SetSizeWord(std::string& container, _dword size) {
    // Writes the size word byte by byte, lowest first, matching SizeWord.
    for (int i = 0; i < 4; i++)
        container[16 + i] = (char)(size >> (8 * i));
}

static std::string Compressed(const std::string& data, bool lzma) {
    ByteBuffer buffer;
    Fill(buffer, data);
    // EXPECT records a failed compression but still returns whatever the buffer then holds.
    EXPECT_TRUE(Compression::CompressBuffer(buffer, lzma));
    return Bytes(buffer);
}

// A container made the way another program would: straight from the header
// layout, with the library calls and properties of its own choosing.
static void* TestAlloc(void*, size_t size) { return malloc(size); }
static void TestFree(void*, void* address) { free(address); }
static ISzAlloc sTestAlloc = {TestAlloc, TestFree};

static std::string ForeignContainer(const std::string& data, bool lzma, _dword dictionary = 1 << 16, int lc = 3,
                                    int lp = 0, int pb = 2, bool endMark = false) {
    // Room for the header, the data and half again plus 1 KiB, so incompressible data still fits
    // the output.
    std::string out(20 + data.size() + data.size() / 2 + 1024, '\0');
    // LZMA containers take only the marker's first 8 bytes, because the properties go into bytes 8
    // to 12.
    memcpy(&out[0], Compression::Marker(), lzma ? 8 : 16);
    size_t length = out.size() - 20;
    if (lzma) {
        CLzmaEncProps props;
        LzmaEncProps_Init(&props);
        props.level = 5;
        props.dictSize = dictionary;
        props.lc = lc;
        props.lp = lp;
        props.pb = pb;
        // The SDK writes its five property bytes straight into offsets 8 to 12 and reports the
        // stream length back through destLength.
        SizeT destLength = length, propsSize = 5;
        EXPECT_EQ(LzmaEncode((Byte*)&out[20], &destLength, (const Byte*)data.data(), data.size(), &props,
                             (Byte*)&out[8], &propsSize, endMark ? 1 : 0, nullptr, &sTestAlloc, &sTestAlloc),
                  SZ_OK);
        // The three bytes after the properties are zero in the layout checked by the header test.
        out[13] = out[14] = out[15] = 0;
        length = destLength;
    } else {
        uLongf destLength = (uLongf)length;
        // compress2 at level 1 gives a zlib-wrapped stream, the same kind that uncompress reads in
        // the header test.
        EXPECT_EQ(compress2((Bytef*)&out[20], &destLength, (const Bytef*)data.data(), (uLong)data.size(), 1), Z_OK);
        length = destLength;
    }
    out.resize(20 + length);
    // The size word is written last, once the header bytes are in place.
    SetSizeWord(out, (_dword)data.size());
    return out;
}

// Memory streams for ExpandStream; reads come in pieces of a chosen size.
struct MemoryReader {
    const std::string* mData;
    size_t mAt;
    size_t mPiece;
    // Hands out at most mPiece bytes per call and reports the real count; at the end it returns
    // true with a count of 0.
    static bool Read(void* data, void* buffer, _dword& count) {
        MemoryReader* reader = (MemoryReader*)data;
        size_t left = reader->mData->size() - reader->mAt;
        size_t n = count < left ? count : left;
        if (n > reader->mPiece)
            n = reader->mPiece;
        memcpy(buffer, reader->mData->data() + reader->mAt, n);
        reader->mAt += n;
        count = (_dword)n;
        return true;
    }
};

struct MemoryWriter {
    std::string mData;
    size_t mFailAfter = (size_t)-1;
    size_t mWrites = 0;
    size_t mLargest = 0;
    // Fails once the total would pass mFailAfter, and otherwise counts the writes and records the
    // largest one.
    static bool Write(void* data, const void* buffer, _dword& count) {
        MemoryWriter* writer = (MemoryWriter*)data;
        if (writer->mData.size() + count > writer->mFailAfter)
            return false;
        writer->mWrites++;
        writer->mLargest = count > writer->mLargest ? count : writer->mLargest;
        writer->mData.append((const char*)buffer, count);
        return true;
    }
};

// out receives whatever was written, even when expansion fails, so callers can check partial
// output.
static bool ExpandInMemory(const std::string& container, std::string& out, size_t piece = 1 << 20) {
    MemoryReader reader = {&container, 0, piece};
    MemoryWriter writer;
    bool ok = Compression::ExpandStream(MemoryReader::Read, &reader, MemoryWriter::Write, &writer);
    out = writer.mData;
    return ok;
}

static bool FileExists(const String& path) { return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// ---- round trips -----------------------------------------------------------------

TEST(Compression, RoundTrips) {
    // Covers empty and one-byte data, incompressible data, data that expands a thousandfold, and
    // sizes right at and just past 64 KiB step boundaries.
    struct Case {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"text 100 KB", TextData(100000)},
        {"random 70 KB", RandomData(70000)},        // incompressible: the stream outgrows the data
        {"zeros 3 MB", std::string(3 << 20, '\0')}, // far more out than in
        {"text of exactly 64 KiB", TextData(65536, 2)},
        {"text of 128 KiB + 1", TextData(131073, 3)},
    };
    TempFolder folder;
    // Every case runs in both modes, and each mode must round trip through all three expansion
    // paths.
    for (bool lzma : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (lzma ? " lzma" : " zlib"));
            ByteBuffer buffer;
            buffer.SetName(L"resource.bin");
            Fill(buffer, c.data);
            ASSERT_TRUE(Compression::CompressBuffer(buffer, lzma));
            std::string container = Bytes(buffer);
            ASSERT_TRUE(Compression::IsContainer(buffer.Data(), buffer.Size()));
            // The size word always holds the original length, including 0 for empty data.
            EXPECT_EQ(SizeWord(container), c.data.size());
            EXPECT_EQ(Compression::IsLzma(buffer.Data()), lzma);

            // Expansion happens in place: the name survives and the cursor goes back to 0.
            ASSERT_TRUE(Compression::ExpandBuffer(buffer));
            EXPECT_TRUE(Bytes(buffer) == c.data);
            EXPECT_TRUE(buffer.Name() == L"resource.bin");
            EXPECT_EQ(buffer.Offset(), 0u);

            std::string streamed;
            // Reads of 1000 bytes make the stream decoder resume across many short inputs.
            EXPECT_TRUE(ExpandInMemory(container, streamed, 1000));
            EXPECT_TRUE(streamed == c.data);

            String path = folder.File(L"packed.bin");
            ASSERT_TRUE(WriteFileBytes(path, container));
            EXPECT_TRUE(Compression::FileIsContainer(path));
            // The file is replaced by its contents, and no temporary file is left behind
            // afterwards.
            EXPECT_TRUE(Compression::ExpandFile(path));
            EXPECT_TRUE(ReadFileBytes(path) == c.data);
            EXPECT_FALSE(FileExists(path + L".tmp"));
        }
    }
}

TEST(Compression, HeaderLayoutAndStandardDecoders) {
    std::string data = TextData(50000, 9);
    const _byte* marker = Compression::Marker();
    // LZMA containers have zeros in bytes 13 to 15, so a nonzero byte 15 tells a zlib marker from
    // any LZMA header.
    EXPECT_NE(marker[15], 0);

    std::string lzma = Compressed(data, true);
    EXPECT_EQ(memcmp(lzma.data(), marker, 8), 0);
    const _byte* props = (const _byte*)lzma.data() + 8;
    EXPECT_EQ(props[0], (2 * 5 + 0) * 9 + 3); // pb 2, lp 0, lc 3
    // The dictionary size is stored in bytes 9 to 12 of the container, little-endian.
    EXPECT_EQ(props[1] | (props[2] << 8) | (props[3] << 16) | ((_dword)props[4] << 24), 1u << 24);
    EXPECT_EQ(std::string(lzma.data() + 13, 3), std::string(3, '\0'));
    std::string out(data.size(), '\0');
    // The SDK decoder gets the stream without the 20-byte header, with the properties passed in
    // separately.
    SizeT outLength = out.size(), inLength = lzma.size() - 20;
    ELzmaStatus status;
    // LZMA_FINISH_END makes the SDK demand that the stream end exactly at the output size.
    EXPECT_EQ(LzmaDecode((Byte*)&out[0], &outLength, (const Byte*)lzma.data() + 20, &inLength, props, 5,
                         LZMA_FINISH_END, &status, &sTestAlloc),
              SZ_OK);
    EXPECT_TRUE(out == data);

    std::string zlib = Compressed(data, false);
    EXPECT_EQ(memcmp(zlib.data(), marker, 16), 0);
    uLongf zlibLength = (uLongf)out.size();
    out.assign(data.size(), '\0');
    // uncompress reads the zlib-wrapped stream after the header, checking its own checksum on the
    // way.
    EXPECT_EQ(uncompress((Bytef*)&out[0], &zlibLength, (const Bytef*)zlib.data() + 20, (uLong)zlib.size() - 20), Z_OK);
    EXPECT_TRUE(out == data);
}

TEST(Compression, ForeignContainersExpand) {
    // Text followed by a random tail gives both long matches and literal runs.
    std::string data = TextData(200000, 4) + RandomData(3000);
    struct Case {
        const char* name;
        std::string container;
    } cases[] = {
        {"lzma lc0 lp2 pb0", ForeignContainer(data, true, 1 << 20, 0, 2, 0)},
        {"lzma with end mark", ForeignContainer(data, true, 1 << 16, 3, 0, 2, true)},
        {"lzma small dictionary", ForeignContainer(data, true, 1 << 12)},
        {"lzma dictionary ending inside a step", ForeignContainer(data, true, 100000)},
        {"zlib level 1", ForeignContainer(data, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer buffer;
        Fill(buffer, c.container);
        EXPECT_TRUE(Compression::ExpandBuffer(buffer));
        EXPECT_TRUE(Bytes(buffer) == data);
        std::string streamed;
        // Reads of 777 bytes never line up with any internal boundary.
        EXPECT_TRUE(ExpandInMemory(c.container, streamed, 777));
        EXPECT_TRUE(streamed == data);
    }
}

TEST(Compression, LeavesWhatIsDoneAlone) {
    for (bool lzma : {true, false}) {
        std::string container = Compressed(TextData(5000), lzma);
        ByteBuffer buffer;
        Fill(buffer, container);
        // Compressing a container again, in either mode, keeps the first one.
        EXPECT_TRUE(Compression::CompressBuffer(buffer, !lzma));
        EXPECT_TRUE(Bytes(buffer) == container);
    }
    // Eight marker bytes plus 11 more make 19 bytes, one short of a header, so it is plain data.
    std::string signatureOnly((const char*)Compression::Marker(), 8);
    struct Case {
        const char* name;
        std::string bytes;
    } plain[] = {
        {"empty", ""},
        {"text", "just some text that is not a container at all"},
        {"19 bytes with the signature", signatureOnly + std::string(11, 'x')},
    };
    for (const Case& c : plain) {
        ByteBuffer buffer;
        Fill(buffer, c.bytes);
        EXPECT_FALSE(Compression::IsContainer(buffer.Data(), buffer.Size())) << c.name;
        // Expanding plain data succeeds and leaves the bytes exactly as they were.
        EXPECT_TRUE(Compression::ExpandBuffer(buffer)) << c.name;
        EXPECT_TRUE(Bytes(buffer) == c.bytes) << c.name;
    }
    // A size word of 0 stands for empty data, whatever follows the header.
    for (bool lzma : {true, false}) {
        // Zeroing the size word of a real container must give empty output even though a full
        // stream follows.
        std::string container = Compressed(TextData(300), lzma);
        SetSizeWord(container, 0);
        ByteBuffer buffer;
        Fill(buffer, container);
        EXPECT_TRUE(Compression::ExpandBuffer(buffer));
        EXPECT_EQ(buffer.Size(), 0u);
        // streamed starts non-empty so the check proves ExpandInMemory really replaced it.
        std::string streamed = "x";
        EXPECT_TRUE(ExpandInMemory(container, streamed));
        EXPECT_TRUE(streamed.empty());
    }
}

// ---- refusals ------------------------------------------------------------------------

TEST(Compression, RefusesBadContainers) {
    // Each mutation runs in both modes except the property byte, which only LZMA has, and the
    // garbage stream, which runs for zlib only.
    std::string data = TextData(100000, 5);
    enum Mutation { SizeMax, SizeTimes1000, SizePlusOne, SizeMinusOne, CutTen, CutHalf, HeaderOnly, HeaderPlusOne,
                    FlipMiddle, BadProperties, GarbageStream };
    struct Case {
        const char* name;
        Mutation mutation;
        bool lzma;
    } cases[] = {
        {"size word 0xFFFFFFFF", SizeMax, true},       {"size word 0xFFFFFFFF", SizeMax, false},
        {"size word x1000", SizeTimes1000, true},      {"size word x1000", SizeTimes1000, false},
        {"size word + 1", SizePlusOne, true},          {"size word + 1", SizePlusOne, false},
        {"size word - 1", SizeMinusOne, true},         {"size word - 1", SizeMinusOne, false},
        {"last 10 bytes cut", CutTen, true},           {"last 10 bytes cut", CutTen, false},
        {"cut in half", CutHalf, true},                {"cut in half", CutHalf, false},
        {"header only", HeaderOnly, true},             {"header only", HeaderOnly, false},
        {"header and one byte", HeaderPlusOne, true},  {"header and one byte", HeaderPlusOne, false},
        {"byte flipped in the middle", FlipMiddle, true}, {"byte flipped in the middle", FlipMiddle, false},
        {"property byte out of range", BadProperties, true},
        {"stream of garbage", GarbageStream, false},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.lzma ? " lzma" : " zlib"));
        std::string container = Compressed(data, c.lzma);
        // stream is the length of the compressed part after the 20-byte header.
        size_t stream = container.size() - 20;
        switch (c.mutation) {
        case SizeMax: SetSizeWord(container, 0xFFFFFFFF); break;
        case SizeTimes1000: SetSizeWord(container, (_dword)data.size() * 1000); break;
        case SizePlusOne: SetSizeWord(container, (_dword)data.size() + 1); break;
        // Sizes one above or below the truth must fail: expansion must end exactly at the stated
        // size.
        case SizeMinusOne: SetSizeWord(container, (_dword)data.size() - 1); break;
        case CutTen: container.resize(container.size() - 10); break;
        case CutHalf: container.resize(20 + stream / 2); break;
        case HeaderOnly: container.resize(20); break;
        case HeaderPlusOne: container.resize(21); break;
        case FlipMiddle: container[20 + stream / 2] ^= 0x55; break;
        // The LZMA property byte must be below 9 times 5 times 5, which is 225, so 225 is the
        // first value out of range.
        case BadProperties: container[8] = (char)225; break;
        case GarbageStream: {
            // Same length as the real stream, but random bytes from a different seed.
            std::string garbage = RandomData(stream, 77);
            container.replace(20, stream, garbage);
            break;
        }
        }

        LogCapture log;
        const wchar_t* line = c.lzma ? L"[WX] Decompress(7z) Error Code : " : L"[WX] Decompress(Zip) Error Code : ";
        ByteBuffer buffer;
        buffer.SetName(L"kept");
        Fill(buffer, container);
        // A cursor of 7 checks that a failed expansion restores the offset as well as the bytes
        // and the name.
        buffer.SetOffset(7);
        EXPECT_FALSE(Compression::ExpandBuffer(buffer));
        EXPECT_TRUE(Bytes(buffer) == container);
        EXPECT_EQ(buffer.Offset(), 7u);
        EXPECT_TRUE(buffer.Name() == L"kept");
        // Each mode logs its own error line, and the test expects the one for its mode.
        EXPECT_TRUE(log.ErrorsHave(line));

        std::string streamed;
        EXPECT_FALSE(ExpandInMemory(container, streamed, 4096));
        // A failing stream may already have written part of the output, but never more than the
        // real data.
        EXPECT_LE(streamed.size(), data.size());

        String path = folder.File(L"bad.bin");
        ASSERT_TRUE(WriteFileBytes(path, container));
        // A bad file stays byte for byte as it was, and no temporary file is left.
        EXPECT_FALSE(Compression::ExpandFile(path));
        EXPECT_TRUE(ReadFileBytes(path) == container);
        EXPECT_FALSE(FileExists(path + L".tmp"));
    }
}

static _qword PeakUsage() {
    PROCESS_MEMORY_COUNTERS counters;
    counters.cb = sizeof(counters);
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters)))
        return 0;
    // Peak committed memory of the process; it only ever rises, which lets one reading after many
    // expansions cover all of them.
    return counters.PeakPagefileUsage;
}

TEST(Compression, LyingSizeWordsCostOnlyWhatTheStreamMakes) {
    // Containers built with a small dictionary: the encoder itself stays small
    // and does not raise the peak before the measurement.
    std::string data = TextData(20000, 6);
    // A 16 KiB dictionary keeps the encoder's own memory small, so it does not raise the peak
    // before the baseline is read.
    std::string lzma = ForeignContainer(data, true, 1 << 14);
    std::string zlib = ForeignContainer(data, false);
    // A hostile dictionary size with an honest size word still decodes, from
    // a dictionary no larger than the output.
    std::string hugeDictionary = lzma;
    // Bytes 9 to 12 hold the dictionary size; this sets it far beyond the 20000 bytes of output.
    for (int i = 0; i < 4; i++)
        hugeDictionary[9 + i] = (char)(0x7FFF0000u >> (8 * i));

    _qword before = PeakUsage();
    ASSERT_NE(before, 0u);
    // Size words near, at and past 2 GiB, and the largest word: every one must fail in both the
    // buffer and the stream path.
    for (_dword size : {0x7FFFFFF0u, 0x80000000u, 0xFFFFFFFFu}) {
        for (std::string* container : {&lzma, &zlib}) {
            std::string lying = *container;
            SetSizeWord(lying, size);
            LogCapture log;
            ByteBuffer buffer;
            Fill(buffer, lying);
            EXPECT_FALSE(Compression::ExpandBuffer(buffer)) << size;
            std::string streamed;
            EXPECT_FALSE(ExpandInMemory(lying, streamed)) << size;
        }
    }
    std::string streamed;
    // The honest size word with the huge dictionary must still decode to the original text.
    EXPECT_TRUE(ExpandInMemory(hugeDictionary, streamed));
    EXPECT_TRUE(streamed == data);
    _qword after = PeakUsage();
    // All of the above together may raise the peak by less than 32 MiB.
    EXPECT_LT(after - before, 32u << 20) << "peak grew by " << (after - before);

    // The measure does see a large block: the check above can fail.
    void* block = malloc(256u << 20);
    // A 256 MiB block, filled so its pages are committed, must raise the peak by more than 200
    // MiB; this shows the measurement can catch an oversized allocation.
    ASSERT_NE(block, nullptr);
    memset(block, 1, 256u << 20);
    EXPECT_GT(PeakUsage() - before, 200u << 20);
    free(block);
}

// ---- streams and files ---------------------------------------------------------------

// The output comes in steps of 64 KiB at most, and a stream of several
// steps is not written a few bytes at a time.
TEST(Compression, StreamsWriteInSteps) {
    // One million bytes of text spread over many 64 KiB steps.
    std::string data = TextData(1000000, 6);
    struct Case {
        const char* name;
        std::string container;
    } cases[] = {
        {"zlib", Compressed(data, false)},
        {"lzma", Compressed(data, true)},
        {"lzma small dictionary", ForeignContainer(data, true, 1 << 12)},
        {"lzma dictionary ending inside a step", ForeignContainer(data, true, 100000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads of 1000 bytes and of 1 MiB; only the larger size is held to the write count bound.
        for (size_t piece : {(size_t)1000, (size_t)1 << 20}) {
            MemoryReader reader = {&c.container, 0, piece};
            MemoryWriter writer;
            EXPECT_TRUE(Compression::ExpandStream(MemoryReader::Read, &reader, MemoryWriter::Write, &writer));
            EXPECT_TRUE(writer.mData == data);
            // No single write may be larger than one step.
            EXPECT_LE(writer.mLargest, (size_t)Compression::_STEP);
            // Whole reads: a step ends only at 64 KiB, the end of the input
            // read or the end of the dictionary (4 KiB at the least).
            if (piece > Compression::_STEP) {
                // With 1000000 bytes, the bound is 1000000 / 4096 + 32, which is 276 writes.
                EXPECT_LE(writer.mWrites, data.size() / 4096 + 32) << "reads of " << piece;
            }
        }
    }
}

TEST(Compression, StreamFailures) {
    std::string data = TextData(300000, 8);
    for (bool lzma : {true, false}) {
        SCOPED_TRACE(lzma ? "lzma" : "zlib");
        std::string container = Compressed(data, lzma);

        // Reads trickling in one byte at a time still make the whole.
        std::string streamed;
        // Reads of one byte each must still give the whole output.
        EXPECT_TRUE(ExpandInMemory(container, streamed, 1));
        EXPECT_TRUE(streamed == data);

        // A failing write fails the whole operation.
        MemoryReader reader = {&container, 0, 1 << 20};
        MemoryWriter writer;
        // The writer refuses once 100000 of the 300000 bytes are out, and that refusal must fail
        // the expansion.
        writer.mFailAfter = 100000;
        EXPECT_FALSE(Compression::ExpandStream(MemoryReader::Read, &reader, MemoryWriter::Write, &writer));

        // A short header fails.
        std::string header = container.substr(0, 19);
        EXPECT_FALSE(ExpandInMemory(header, streamed));
    }
    LogCapture log;
    MemoryWriter writer;
    std::string nothing;
    MemoryReader reader = {&nothing, 0, 1};
    // Each null argument fails on its own and logs the expression it broke.
    EXPECT_FALSE(Compression::ExpandStream(nullptr, &reader, MemoryWriter::Write, &writer));
    EXPECT_FALSE(Compression::ExpandStream(MemoryReader::Read, nullptr, MemoryWriter::Write, &writer));
    EXPECT_FALSE(Compression::ExpandStream(MemoryReader::Read, &reader, nullptr, &writer));
    EXPECT_FALSE(Compression::ExpandStream(MemoryReader::Read, &reader, MemoryWriter::Write, nullptr));
    EXPECT_TRUE(log.ErrorsHave(L"readfunc != _null"));
    EXPECT_TRUE(log.ErrorsHave(L"readdata != _null"));
    EXPECT_TRUE(log.ErrorsHave(L"writefunc != _null"));
    EXPECT_TRUE(log.ErrorsHave(L"writedata != _null"));
}

TEST(Compression, FilesAndTheirContainers) {
    TempFolder folder;
    // The first 20 bytes of an LZMA container: a complete header with no stream after it.
    std::string header = Compressed(TextData(1000), true).substr(0, 20);
    struct Case {
        const char* name;
        std::string bytes;
        bool container;
    } cases[] = {
        {"empty file", "", false},
        {"19 bytes of header", header.substr(0, 19), false},
        {"20 bytes of header", header, true},
        {"plain text", TextData(5000), false},
        {"a whole container", Compressed(TextData(5000), false), true},
    };
    for (const Case& c : cases) {
        String path = folder.File(L"f.bin");
        ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        // Only the header is judged, so 20 header bytes count as a container while 19 do not.
        EXPECT_EQ(Compression::FileIsContainer(path), c.container) << c.name;
    }
    // A missing file is not a container.
    EXPECT_FALSE(Compression::FileIsContainer(folder.File(L"missing.bin")));

    // Not a container: nothing to do, nothing touched.
    String plain = folder.File(L"plain.txt");
    // Plain data counts as done: success, with the file left untouched.
    ASSERT_TRUE(WriteFileBytes(plain, "plain"));
    EXPECT_TRUE(Compression::ExpandFile(plain));
    EXPECT_TRUE(ReadFileBytes(plain) == "plain");

    // A file another program holds without sharing writes is left as it was.
    String locked = folder.File(L"locked.bin");
    std::string container = Compressed(TextData(5000), true);
    ASSERT_TRUE(WriteFileBytes(locked, container));
    // The handle shares reads only, so expansion cannot rewrite the file and must fail, leaving it
    // unchanged and without a temporary file.
    HANDLE holder = ::CreateFileW(locked, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Compression::ExpandFile(locked));
    ::CloseHandle(holder);
    EXPECT_TRUE(ReadFileBytes(locked) == container);
    EXPECT_FALSE(FileExists(locked + L".tmp"));

    // A stale temporary file from an earlier attempt does not get in the way.
    String packed = folder.File(L"packed.bin");
    ASSERT_TRUE(WriteFileBytes(packed, container));
    // A leftover temporary file must not block expansion and must be gone afterwards.
    ASSERT_TRUE(WriteFileBytes(packed + L".tmp", "stale"));
    EXPECT_TRUE(Compression::ExpandFile(packed));
    EXPECT_TRUE(ReadFileBytes(packed) == TextData(5000));
    EXPECT_FALSE(FileExists(packed + L".tmp"));
}
