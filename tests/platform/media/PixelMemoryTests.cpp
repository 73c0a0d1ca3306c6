/*
 * Exercises the allocator behind pixel storage on both sides of the 2 MiB size from which blocks
 * get a mapping of their own. Alignment and contents are checked through the returned pointer,
 * while the huge page advice and the release are read from the kernel's list of this process's
 * mappings. A vector then uses the same memory through the allocator class.
 */
#include "platform/media/PixelMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace media;

namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;

/// The VmFlags line of the mapping that holds `p` ("" when none does);
/// `mapped` says whether one does.
std::string flagsOfMappingAt(const void* p, bool* mapped) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    *mapped = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        // A mapping starts with a line such as "7f00-7f80 rw-p", in hexadecimal and with the end
        // exclusive. The attribute lines after it do not parse that way and belong to the last
        // range seen.
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= address && address < to;
            *mapped = *mapped || inside;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return {};
}

} // namespace

TEST(PixelMemory, EveryBlockHoldsItsBytesAlignedForVectors) {
    // Around the size from which a block is mapped on its own.
    const std::size_t sizes[] = {1, 63, 4096, hugePage - 1, hugePage, hugePage + 1, 11059200};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        auto* p = static_cast<std::uint8_t*>(allocatePixelMemory(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
        if (size >= hugePage) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % hugePage, 0u);
            // Zero filling is expected from huge page size upwards; smaller blocks are not checked
            // for it.
            EXPECT_EQ(p[0], 0);
            EXPECT_EQ(p[size - 1], 0);
        }
        std::memset(p, 0xA5, size);
        EXPECT_EQ(p[size - 1], 0xA5);
        freePixelMemory(p, size);
    }
}

TEST(PixelMemory, ALargeBlockIsAdvisedForHugePagesAndGivenBackWhenFreed) {
    // The odd 123 bytes make the block end inside a page, so freeing has to cover that partly used
    // tail too.
    const std::size_t size = 5 * hugePage + 123;
    void* p = allocatePixelMemory(size);
    bool mapped = false;
    const std::string flags = flagsOfMappingAt(p, &mapped);
    EXPECT_TRUE(mapped);
    // Where the kernel lacks transparent huge pages this file is absent and the flag cannot be
    // expected.
    if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
        EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
    freePixelMemory(p, size);
    // These serve as addresses to look up; the memory is already gone and must not be read.
    const void* first = p;
    const void* last = static_cast<const std::uint8_t*>(p) + size - 1;
    for (const void* byte : {first, last}) {
        flagsOfMappingAt(byte, &mapped);
        EXPECT_FALSE(mapped) << "the block's pages are still mapped";
    }
}

TEST(PixelMemory, ContainersCopyAndGrowThroughIt) {
    std::vector<std::uint8_t, PixelAllocator<std::uint8_t>> a(3 * hugePage, 7);
    auto b = a;
    b.resize(4 * hugePage, 9);
    EXPECT_EQ(a.size(), 3 * hugePage);
    EXPECT_EQ(b[3 * hugePage - 1], 7);
    EXPECT_EQ(b[4 * hugePage - 1], 9);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % hugePage, 0u);
}
