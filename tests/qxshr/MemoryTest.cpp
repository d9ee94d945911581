// The host heap, the connection pools and the string object, checked through
// QXSHR's block counters: what is handed out is counted, what is given back
// (or left in a destroyed pool) is not.
#include <gtest/gtest.h>
#include <cstring>
#include <thread>
#include <vector>
#include "qxtra/host/HostApi.h"
#include "runtime/qxshr/QxshrSettings.h"

TEST(HostHeap, CountsEveryOutstandingBlock) {
    // Counts are compared with a starting value, since other blocks may be outstanding in the
    // process.
    int64_t start = QxshrHeapBlocks();
    void* a = HostAlloc(10);
    void* empty = HostAlloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(empty, nullptr);
    // A request for zero bytes still gets a block of its own, which is counted and has to be freed
    // like the rest.
    EXPECT_NE(a, empty);
    EXPECT_EQ(QxshrHeapBlocks(), start + 2);
    HostFree(a);
    HostFree(nullptr);
    EXPECT_EQ(QxshrHeapBlocks(), start + 1);
    HostFree(empty);
    EXPECT_EQ(QxshrHeapBlocks(), start);
}

// Four threads do 5000 rounds each, so either counter goes up and down 20000 times. Updates that
// were not atomic would get lost and leave a count that differs from the start.
TEST(HostHeap, CountersStayExactAcrossThreads) {
    int64_t heapStart = QxshrHeapBlocks(), poolStart = QxshrPoolBlocks();
    uint64_t pool = QxshrPoolCreate();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([pool] {
            for (int i = 0; i < 5000; ++i) {
                HostFree(HostAlloc(32));
                PoolFree(pool, PoolAlloc(pool, 32, 0));
            }
        });
    // All threads must be finished before the counters are compared and the shared pool is
    // destroyed.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(QxshrHeapBlocks(), heapStart);
    EXPECT_EQ(QxshrPoolBlocks(), poolStart);
    QxshrPoolDestroy(pool);
}

TEST(ConnectionPool, TracksItsOwnBlocksAndReleasesLeftoversOnDestroy) {
    int64_t start = QxshrPoolBlocks();
    // The second pool exists to receive a block that is not its own.
    uint64_t pool = QxshrPoolCreate(), other = QxshrPoolCreate();
    ASSERT_NE(pool, 0u);
    ASSERT_NE(pool, other);

    auto* block = static_cast<unsigned char*>(PoolAlloc(pool, 64, 0));
    wchar_t* copy = PoolStrDup(pool, L"PWD=secret", 0);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, L"PWD=secret");
    EXPECT_EQ(QxshrPoolBlocks(), start + 2);

    // A block handed to the wrong pool stays where it is and stays usable.
    PoolFree(other, block);
    EXPECT_EQ(QxshrPoolBlocks(), start + 2);
    // Writes all 64 bytes to show that the refused release left the memory with its owner.
    std::memset(block, 0x5A, 64);

    PoolFree(pool, copy);
    PoolFree(pool, copy);  // a second release of the same block is ignored
    EXPECT_EQ(QxshrPoolBlocks(), start + 1);

    // The first block is deliberately still outstanding: the destroy itself takes the count from
    // start + 1 to start.
    QxshrPoolDestroy(pool);
    EXPECT_EQ(QxshrPoolBlocks(), start);
    EXPECT_EQ(PoolAlloc(pool, 8, 0), nullptr) << "a destroyed pool hands out nothing";
    QxshrPoolDestroy(other);
}

TEST(ConnectionPool, NoPoolOrNoTextGivesNothing) {
    int64_t start = QxshrPoolBlocks();
    uint64_t pool = QxshrPoolCreate();
    EXPECT_EQ(PoolAlloc(0, 8, 0), nullptr);
    // A handle that was not handed out here is refused like 0, with a null result.
    EXPECT_EQ(PoolAlloc(pool + 1000, 8, 0), nullptr);
    EXPECT_EQ(PoolStrDup(0, L"x", 0), nullptr);
    EXPECT_EQ(PoolStrDup(pool, nullptr, 0), nullptr);
    // An empty text is not the same as none: it gets a real block, which the destroy below gives
    // back.
    wchar_t* empty = PoolStrDup(pool, L"", 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, L"");
    QxshrPoolDestroy(pool);
    EXPECT_EQ(QxshrPoolBlocks(), start);
}

TEST(HostStringObject, HoldsItsOwnCopyUntilReleased) {
    int64_t start = QxshrHeapBlocks();
    wchar_t source[] = L"DBTrace";
    HostString* string = nullptr;
    ASSERT_GE(HostStringCreate(source, &string), 0);
    ASSERT_NE(string, nullptr);
    // Changes the caller's buffer after the create; the text read below would start with X if the
    // object only pointed to it.
    source[0] = L'X';
    const wchar_t* text = nullptr;
    ASSERT_GE(string->GetText(&text), 0);
    EXPECT_STREQ(text, L"DBTrace");
    // Checks only for more than before, so the object is free to use one block or several.
    EXPECT_GT(QxshrHeapBlocks(), start) << "the object lives on the host heap";
    EXPECT_GE(string->Release(), 0);
    EXPECT_EQ(QxshrHeapBlocks(), start);

    // A non-null dummy again, so the null below must come from the failed create.
    string = reinterpret_cast<HostString*>(1);
    EXPECT_LT(HostStringCreate(nullptr, &string), 0);
    EXPECT_EQ(string, nullptr);
}
