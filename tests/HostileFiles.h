#pragma once
// Property lists and file kinds a hostile local user can put where the
// program reads a plist: too deep to free, expanding on parse, a FIFO that
// blocks open(), a link to an endless device. Shared by the tests of every
// reader (user defaults, the library's authorisation and adjustment files,
// the widget host; the file kinds also by the readers of text files:
// user-dirs.dirs, os-release, string tables).

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

/// An XML plist of `depth` arrays inside each other.
inline Bytes deepXml(int depth) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    s.reserve(s.size() + depth * 15 + 20);
    for (int i = 0; i < depth; ++i)
        s += "<array>";
    for (int i = 0; i < depth; ++i)
        s += "</array>";
    s += "</plist>\n";
    return Bytes(s.begin(), s.end());
}

/// A binary plist of objects given as raw bytes (references one byte wide
/// when there are under 256 objects, else three), object 0 the top.
inline Bytes binaryPlist(const std::vector<Bytes>& objects, unsigned refSize) {
    Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), o.begin(), o.end());
    }
    const std::uint64_t table = out.size();
    const unsigned offsetSize = out.size() < (1u << 16) ? 2 : 4;
    for (auto off : offsets)
        for (unsigned b = offsetSize; b-- > 0;)
            out.push_back(static_cast<std::uint8_t>(off >> (8 * b)));
    Bytes trailer(32, 0);
    trailer[6] = static_cast<std::uint8_t>(offsetSize);
    trailer[7] = static_cast<std::uint8_t>(refSize);
    auto put = [&](int at, std::uint64_t v) {
        for (int b = 0; b < 8; ++b)
            trailer[at + b] = static_cast<std::uint8_t>(v >> (8 * (7 - b)));
    };
    put(8, objects.size());
    put(16, 0);
    put(24, table);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

/// A binary plist of `depth` arrays inside each other.
inline Bytes deepBinary(int depth) {
    std::vector<Bytes> objects;
    for (int i = 0; i < depth; ++i) {
        const unsigned next = static_cast<unsigned>(i + 1);
        objects.push_back({0xa1, static_cast<std::uint8_t>(next >> 16), static_cast<std::uint8_t>(next >> 8),
                           static_cast<std::uint8_t>(next)});
    }
    objects.push_back({0x08}); // false
    return binaryPlist(objects, 3);
}

/// A few hundred bytes whose objects refer to each other: 20 arrays, each
/// holding the next one 15 times, so parsing would make 15^20 values.
inline Bytes sharedReferences() {
    std::vector<Bytes> objects;
    for (int i = 0; i < 20; ++i) {
        Bytes a{0xaf, 0x10, 15};
        a.insert(a.end(), 15, static_cast<std::uint8_t>(i + 1));
        objects.push_back(a);
    }
    objects.push_back({0x08});
    return binaryPlist(objects, 1);
}

struct Content {
    const char* name;
    Bytes bytes;
};

/// Contents every plist reader must refuse without crashing, blowing up or
/// deleting them.
inline std::vector<Content> hostileContents() {
    return {
        {"deepXml", deepXml(200000)},
        {"deepBinary", deepBinary(200000)},
        {"sharedReferences", sharedReferences()},
    };
}

enum class Kind { fifo, linkToDevZero, huge };

struct SpecialFile {
    const char* name;
    Kind kind;
};

/// File kinds every reader must refuse without blocking or reading forever.
inline std::vector<SpecialFile> specialFiles() {
    return {{"fifo", Kind::fifo}, {"linkToDevZero", Kind::linkToDevZero}, {"huge", Kind::huge}};
}

/// Puts a file of that kind at `path` (a sparse 64 MiB file for huge).
inline bool makeSpecialFile(const std::filesystem::path& path, Kind kind) {
    switch (kind) {
    case Kind::fifo:
        return ::mkfifo(path.c_str(), 0600) == 0;
    case Kind::linkToDevZero:
        return ::symlink("/dev/zero", path.c_str()) == 0;
    case Kind::huge: {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        const bool ok = ::ftruncate(::fileno(f), 64 << 20) == 0;
        std::fclose(f);
        return ok;
    }
    }
    return false;
}

/// Runs `read` on a thread of its own and waits for it. Should the FIFO at
/// `path` hold it, a writer's opening lets it go, and the answer is false:
/// so a reader that blocks fails its test instead of hanging the run.
template <class Read> bool finishesWithoutWaiting(const std::filesystem::path& path, Read read) {
    auto done = std::async(std::launch::async, std::move(read));
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    done.wait();
    return false;
}

} // namespace hostile
