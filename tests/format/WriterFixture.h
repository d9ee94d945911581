// Fixture for tests of the trace-text writers: a zeroed request block, a
// context whose sink collects every piece in a string, a connection pool,
// and host lists built from test data. Expected prefixes are formatted here
// independently of the module, so a wrong prefix format shows up.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "interface/HostRecords.h"
#include "interface/RequestBlock.h"
#include "qxtra/state/TraceContext.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/output/TraceOutput.h"
#include "runtime/qxshr/QxshrSettings.h"
#include "tests/support/TestFiles.h"

// A sink that keeps what it is given.
class StringSink : public CQX_DBTraceOutputSource {
public:
    int32_t Open(const wchar_t*) override { return 1; }
    int32_t Write(const wchar_t* text) override {
        if (text) Text += text;
        return 1;
    }
    int32_t Close() override { return 1; }
    std::wstring Text;
};

// A host list over the given elements, linked head to tail.
class TestList {
public:
    explicit TestList(std::vector<void*> elements) : nodes_(elements.size()) {
        for (size_t i = 0; i < nodes_.size(); ++i) {
            nodes_[i].Element = elements[i];
            nodes_[i].Prev = i ? &nodes_[i - 1] : nullptr;
            nodes_[i].Next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
        }
        if (!nodes_.empty()) {
            list_.Head = &nodes_.front();
            list_.Tail = &nodes_.back();
        }
        list_.Count = static_cast<int32_t>(nodes_.size());
    }
    HostList* List() { return &list_; }
    HostListNode* Node(size_t i) { return &nodes_[i]; }

private:
    std::vector<HostListNode> nodes_;
    HostList list_{};
};

class WriterTest : public ::testing::Test {
protected:
    WriterTest() : block_(new RequestBlock{}) {
        pool_ = QxshrPoolCreate();
        block_->MemoryPool = pool_;
        context_.Block = block_.get();
        context_.Output = &sink_;
        context_.TitleGroups = QxTitleGroupDetail;
    }
    ~WriterTest() override { QxshrPoolDestroy(pool_); }

    RequestBlock& Block() { return *block_; }
    TraceContext* Context() { return &context_; }
    const std::wstring& Log() const { return sink_.Text; }
    void ClearLog() { sink_.Text.clear(); }

    // "(%p): " of the block: 16 upper-case hexadecimal digits.
    std::wstring Prefix() const {
        wchar_t text[40];
        swprintf(text, 40, L"(%016llX): ",
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block_.get())));
        return text;
    }
    // A trace line: "\r\n", the prefix and text.
    std::wstring Line(const std::wstring& text) const { return L"\r\n" + Prefix() + text; }

    uint64_t pool_ = 0;
    std::unique_ptr<RequestBlock> block_;
    StringSink sink_;
    TraceContext context_{};
};

// The host's own text of a FLOAT, which every value text must match.
inline std::wstring HostFloatText(double value) {
    DecimalValue decimal{};
    HostFloatToDecimal(&decimal, &value);
    wchar_t text[80] = L"";
    HostDecimalToText(text, &decimal);
    return text;
}

// An input parameter (bind variable) as the host lists it.
inline InputParameter Input(int32_t type, int32_t length, const wchar_t* id, const void* value,
                            int32_t indicator = 0) {
    InputParameter p{};
    p.TypeCode = type;
    p.Length = length;
    p.Value = value;
    p.Indicator = indicator;
    wcsncpy(p.Id, id, 255);
    return p;
}

// Compares wide texts with readable failure output.
#define EXPECT_LOG(expected, actual) EXPECT_EQ(Narrow(expected), Narrow(actual))
