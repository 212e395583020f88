// Web and copy downloaders against the tests' loopback server and local
// files: which bytes are asked for, what reaches the data callback, and how
// failures end.
#include "tests/support/HttpServer.h"
#include "tests/support/TestSupport.h"

#include "common/StringFormatter.h"
#include "platform/Folder.h"
#include "storage/CopyDownloader.h"
#include "storage/StorageLock.h"
#include "storage/WebDownloader.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Each byte depends on its position, and the i >> 8 term shifts every 256-byte block, so bytes
// read at a wrong offset do not match by accident. For example, byte 0 is 1, and byte 256 is (3328
// + 1 + 1) & 0xFF = 2 rather than 1 again.
std::string Content(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = (char)(i * 13 + (i >> 8) + 1);
    return bytes;
}

// One callback call: the request's context, a copy of the bytes handed over, their offset relative
// to the request, and whether the request was given up.
struct Piece {
    void* mContext;
    std::string mBytes;
    _dword mOffset;
    bool mGaveUp;
};

// Everything a downloader hands over, guarded by the downloader's lock.
struct Sink {
    StorageLock mLock;
    std::vector<Piece> mPieces;

    // Matches the downloader's progress callback. A null data pointer with offset _GAVE_UP marks a
    // request the downloader abandoned, and such a piece is stored with no bytes. The bytes are
    // copied into the piece. The lock is the same one the downloaders are constructed with, so
    // callbacks from their threads and the test's reads do not interleave.
    static void Take(IDownloader*, void* context, const _byte* data, _dword length, _dword offset, void* user) {
        Sink* sink = (Sink*)user;
        Piece piece = {context, data != nullptr ? std::string((const char*)data, length) : std::string(), offset,
                       data == nullptr && offset == IDownloader::_GAVE_UP};
        StorageLockScope scope(&sink->mLock);
        sink->mPieces.push_back(piece);
    }
    // Returns a copy taken under the lock, so callers can walk it while downloader threads keep
    // appending.
    std::vector<Piece> Pieces() {
        StorageLockScope scope(&mLock);
        return mPieces;
    }
    // Bytes received for [begin, end), later pieces over earlier ones; true
    // once every byte of it arrived.
    bool Covered(_dword begin, _dword end, std::string& bytes) {
        // Works on a snapshot, so pieces arriving during the scan are seen on the next poll.
        std::vector<Piece> pieces = Pieces();
        bytes.assign(end - begin, '\0');
        std::vector<bool> have(end - begin, false);
        // Pieces are applied in arrival order, so a later piece overwrites the bytes of an earlier
        // one that covered the same offsets.
        for (const Piece& piece : pieces)
            for (size_t i = 0; i < piece.mBytes.size(); i++) {
                _dword at = piece.mOffset + (_dword)i;
                if (at >= begin && at < end) {
                    bytes[at - begin] = piece.mBytes[i];
                    have[at - begin] = true;
                }
            }
        // For example, with begin 100 and end 200, a single piece at offset 150 with 100 bytes
        // fills only 150..199, so positions 100..149 stay unset and the result is false.
        for (bool b : have)
            if (!b)
                return false;
        return true;
    }
    // Waits until the condition holds (up to 20 s under a loaded machine).
    template <typename F>
    bool WaitFor(F condition) {
        // 400 polls at 50 ms each give 20 s, and one last check after the final sleep catches a
        // condition that became true during it.
        for (int i = 0; i < 400; i++) {
            if (condition())
                return true;
            ::Sleep(50);
        }
        return condition();
    }
};

} // namespace

// A "?N" suffix sets the base offset to N and is cut from the source, so "?0" gives 0, which is
// distinct from _NONE. Without a number, as in the "?" case, the base is _NONE. The cases also
// show a leading "/" and trailing "/" or "\\" being dropped from the source.
TEST(WebDownloader, SourceSuffixGivesTheBaseOffset) {
    struct Case {
        const wchar_t* url;
        const wchar_t* source;
        _dword base;
    } cases[] = {
        {L"http://h/pack.bin?1024", L"http://h/pack.bin", 1024},
        {L"http://h/pack.bin?0", L"http://h/pack.bin", 0},
        {L"http://h/files/", L"http://h/files", IDownloader::_NONE},
        {L"/http://h/files\\?", L"http://h/files", IDownloader::_NONE},
        {L"", L"", IDownloader::_NONE},
    };
    for (const Case& c : cases) {
        WebDownloader downloader(nullptr, c.url, 0);
        EXPECT_EQ(std::wstring(c.source), Wide(String(downloader.GetSource()))) << c.url;
        EXPECT_EQ(c.base, downloader.GetBaseOffset()) << c.url;
    }
}

TEST(WebDownloader, RangeIsFetchedAtTheBaseOffsetOfTheUrl) {
    std::string content = Content(4096);
    HttpServer server;
    server.Handle("/pack.bin", [&content](HttpExchange& ex) { ex.ServeContent(content); });
    ASSERT_TRUE(server.Start());
    Sink sink;
    {
        // The ranges asked for below are offsets relative to the base, so 100..200 with base 1024
        // becomes bytes 1124..1223 of the file, inclusive.
        std::wstring url = server.WideUrl("/pack.bin") + L"?1024";
        WebDownloader downloader(&sink.mLock, url.c_str(), 3);
        downloader.SetProgressCallback(Sink::Take, &sink);
        downloader.RequestRange(nullptr, 100, 200);
        ASSERT_TRUE(downloader.Start());
        std::string bytes;
        EXPECT_TRUE(sink.WaitFor([&] { return sink.Covered(100, 200, bytes); }));
        EXPECT_EQ(content.substr(1124, 100), bytes);
        // Waits until the queue is empty before the downloader is destroyed at the end of the
        // block, so the request is not cut short.
        EXPECT_TRUE(sink.WaitFor([&] { return downloader.QueuedRequests() == 0; }));
    }
    // Read after the downloader is gone, so the server's list of Range headers is final; exactly
    // one request means nothing was asked for twice.
    std::vector<std::string> ranges = server.Ranges("/pack.bin");
    ASSERT_EQ(1u, ranges.size());
    EXPECT_EQ("bytes=1124-1223", ranges[0]);
    for (const Piece& piece : sink.Pieces()) {
        // The callback receives the nullptr context passed to RequestRange, and offsets relative
        // to the request, which is why they are at least 100 and not at least 1124.
        EXPECT_EQ(nullptr, piece.mContext);
        EXPECT_GE(piece.mOffset, 100u);
    }
}

TEST(WebDownloader, BrokenAnswersAreAskedForAgainAndNeverDeliverWrongBytes) {
    // Each answer misbehaves on the first request for the range, then the
    // range is served properly.
    struct Case {
        const char* what;
        std::function<void(HttpExchange&, const std::string&)> first;
        bool deliversSomething;
    } cases[] = {
        {"connection dropped mid-range",
         [](HttpExchange& ex, const std::string& content) {
             // The header claims 30000 bytes but only 12345 are sent before the connection closes,
             // so the retry must begin at 10000 + 12345 = 22345.
             std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Length: 30000\r\n"
                                "Content-Range: bytes 10000-39999/" + std::to_string(content.size()) + "\r\n\r\n";
             ex.Send(head + content.substr(10000, 12345));
             ex.mClose = true;
         },
         true},
        {"whole file for a range",
         [](HttpExchange& ex, const std::string& content) { ex.ServeContent(content, false); }, false},
        {"another range",
         [](HttpExchange& ex, const std::string& content) {
             // A valid 206 answer, but for bytes 0..29999 instead of the range that was asked for.
             ex.Respond(206, content.substr(0, 30000),
                        "Content-Range: bytes 0-29999/" + std::to_string(content.size()) + "\r\n");
         },
         false},
        {"server error", [](HttpExchange& ex, const std::string&) { ex.Respond(503, "busy"); }, false},
    };
    std::string content = Content(100000);
    for (const Case& c : cases) {
        HttpServer server;
        // mIndex 0 is the first request the handler sees; every later request is answered
        // properly, which ends each case.
        server.Handle("/pack", [&](HttpExchange& ex) {
            if (ex.mIndex == 0)
                c.first(ex, content);
            else
                ex.ServeContent(content);
        });
        ASSERT_TRUE(server.Start());
        Sink sink;
        {
            std::wstring url = server.WideUrl("/pack") + L"?0";
            WebDownloader downloader(&sink.mLock, url.c_str(), 0);
            downloader.SetProgressCallback(Sink::Take, &sink);
            downloader.RequestRange(nullptr, 10000, 40000);
            ASSERT_TRUE(downloader.Start());
            std::string bytes;
            // Waits for both full coverage and the second request, so the retry's Range header is
            // present when the ranges are checked below.
            EXPECT_TRUE(sink.WaitFor([&] { return sink.Covered(10000, 40000, bytes) && server.RequestCount("/pack") >= 2; }))
                << c.what;
            EXPECT_TRUE(bytes == content.substr(10000, 30000)) << c.what;
        }
        // Every piece handed over holds the pack's own bytes at its offset.
        for (const Piece& piece : sink.Pieces()) {
            // Checked per piece, because Covered alone lets a later piece hide wrong bytes
            // delivered earlier.
            EXPECT_TRUE(piece.mBytes == content.substr(piece.mOffset, piece.mBytes.size())) << c.what;
        }
        std::vector<std::string> ranges = server.Ranges("/pack");
        ASSERT_GE(ranges.size(), 2u) << c.what;
        // The range is asked for again from the first byte that did not
        // arrive, and no byte is handed over twice.
        EXPECT_EQ("bytes=10000-39999", ranges[0]) << c.what;
        EXPECT_EQ(c.deliversSomething ? "bytes=22345-39999" : "bytes=10000-39999", ranges[1]) << c.what;
        size_t total = 0;
        for (const Piece& piece : sink.Pieces())
            total += piece.mBytes.size();
        // The total equals the range length only if no byte was delivered twice, which overlapping
        // pieces in Covered would not reveal.
        EXPECT_EQ(30000u, total) << c.what;
        server.Stop();
    }
}

// The "?0" suffix puts this downloader in range mode, so a named request is refused. The refusal
// comes back as one gave-up piece carrying the caller's context, plus a logged error.
TEST(WebDownloader, RangeDownloaderRefusesNamedRequests) {
    Sink sink;
    LogCapture log;
    int context = 0;
    {
        WebDownloader downloader(&sink.mLock, L"http://127.0.0.1:9/pack?0", 0);
        downloader.SetProgressCallback(Sink::Take, &sink);
        downloader.RequestFile(&context, L"a.png", L"task");
        ASSERT_TRUE(downloader.Start());
        EXPECT_TRUE(sink.WaitFor([&] { return sink.Pieces().size() == 1; }));
    }
    std::vector<Piece> pieces = sink.Pieces();
    ASSERT_EQ(1u, pieces.size());
    EXPECT_TRUE(pieces[0].mGaveUp);
    EXPECT_EQ(&context, pieces[0].mContext);
    EXPECT_TRUE(log.ErrorsHave(L"[DL] Can not download unknown file : a.png"));
}

TEST(WebDownloader, NamedFilesAreFetchedWholeUnderTheSource) {
    std::string body = Content(5000);
    HttpServer server;
    server.Handle("/files/dir/a.png", [&body](HttpExchange& ex) { ex.ServeContent(body); });
    server.Handle("/direct.bin", [](HttpExchange& ex) { ex.ServeContent("direct"); });
    ASSERT_TRUE(server.Start());
    Sink sink;
    int one = 0, two = 0, missing = 0;
    {
        // With a base URL ending in "/files/", named requests are fetched under it, so "dir/a.png"
        // is served from "/files/dir/a.png".
        std::wstring url = server.WideUrl("/files/");
        WebDownloader named(&sink.mLock, url.c_str(), 0);
        named.SetProgressCallback(Sink::Take, &sink);
        named.RequestFile(&one, L"dir/a.png", L"");
        named.RequestFile(&missing, L"nothing.png", L"");
        // With an empty source, the name passed to RequestFile is itself the full URL.
        WebDownloader direct(&sink.mLock, L"", 1);
        direct.SetProgressCallback(Sink::Take, &sink);
        direct.RequestFile(&two, server.WideUrl("/direct.bin").c_str(), L"");
        ASSERT_TRUE(named.Start());
        ASSERT_TRUE(direct.Start());
        // Three pieces in total: the 5000-byte body arrives as a single piece at offset 0, the
        // direct file as another, and the missing file as one gave-up piece.
        EXPECT_TRUE(sink.WaitFor([&] { return sink.Pieces().size() == 3; }));
    }
    std::vector<Piece> pieces = sink.Pieces();
    ASSERT_EQ(3u, pieces.size());
    for (const Piece& piece : pieces) {
        if (piece.mContext == &one)
            EXPECT_TRUE(piece.mBytes == body && piece.mOffset == 0);
        else if (piece.mContext == &two)
            EXPECT_EQ("direct", piece.mBytes);
        else
            EXPECT_TRUE(piece.mContext == &missing && piece.mGaveUp);
    }
}

TEST(CopyDownloader, CopiesRangesOfAFileAndFilesOfAFolder) {
    TempFolder folder;
    std::string pack = Content(9000);
    ASSERT_TRUE(WriteFileBytes(folder.File(L"pack.bin"), pack));
    ASSERT_TRUE(Folders::CreatePath(folder.File(L"files\\sub")));
    ASSERT_TRUE(WriteFileBytes(folder.File(L"files\\sub\\x.txt"), "x bytes"));
    ASSERT_TRUE(WriteFileBytes(folder.File(L"secret.txt"), "secret"));
    Sink sink;
    int named = 0, climbing = 0, rooted = 0;
    LogCapture log;
    {
        // With a "?1000" suffix the file is read in ranges with base 1000, so the range 500..1500
        // copies bytes 1500..2499 of the pack and reports them at offset 500, as one piece.
        String packSource = folder.File(L"pack.bin") + L"?1000";
        CopyDownloader ranges(&sink.mLock, packSource, 0);
        EXPECT_TRUE(ranges.IsRangeMode());
        ranges.SetProgressCallback(Sink::Take, &sink);
        ranges.RequestRange(nullptr, 500, 1500);
        // A trailing separator puts the downloader in folder mode, where names are looked up under
        // that folder.
        CopyDownloader files(&sink.mLock, folder.File(L"files\\"), 1);
        EXPECT_TRUE(files.IsFolderMode());
        files.SetProgressCallback(Sink::Take, &sink);
        // The name differs from "files\\sub\\x.txt" in case and slash direction and still finds
        // it.
        files.RequestFile(&named, L"Sub/X.txt", L"");
        // A name climbing out of the folder is refused and logged; the absolute path below also
        // ends as a gave-up piece with no bytes.
        files.RequestFile(&climbing, L"..\\secret.txt", L"");
        files.RequestFile(&rooted, folder.File(L"secret.txt"), L"");
        ASSERT_TRUE(ranges.Start());
        ASSERT_TRUE(files.Start());
        EXPECT_TRUE(sink.WaitFor([&] { return sink.Pieces().size() == 4; }));
    }
    std::vector<Piece> pieces = sink.Pieces();
    ASSERT_EQ(4u, pieces.size());
    for (const Piece& piece : pieces) {
        if (piece.mContext == nullptr) {
            EXPECT_EQ(500u, piece.mOffset);
            EXPECT_TRUE(piece.mBytes == pack.substr(1500, 1000));
        } else if (piece.mContext == &named) {
            EXPECT_EQ("x bytes", piece.mBytes);
        } else {
            EXPECT_TRUE(piece.mGaveUp);
            EXPECT_EQ("", piece.mBytes);
        }
    }
    EXPECT_TRUE(log.ErrorsHave(L"[DL] Copy name refused : ..\\secret.txt"));
}
