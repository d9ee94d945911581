// The host's per-connection request record. Host, trace module and drivers
// are separate libraries sharing this record, so its byte layout is fixed:
// every offset below is part of the interface and is pinned at compile time.
// The record is packed; several fields lie at odd offsets.
#pragma once
#include <cstddef>
#include <cstdint>

struct HostList;
struct BoundColumn;
struct TraceContext;

#pragma pack(push, 1)
struct RequestBlock {
    wchar_t MessageText[1024];      // driver's error text; message 104 on a binding failure
    uint32_t Command;               // DBI command code
    int32_t ReturnCode;             // 0 ok, 1 fetch end, 2 fetch truncated, 3 results end, else error
    uint8_t HostReserved1[8];
    int64_t ResultValue;            // count, flag or pointer, by command
    uint8_t HostReserved2[24];
    wchar_t DbmsText[128];          // "<first word> <driver name>"
    const wchar_t* LogId;
    const wchar_t* ServerName;
    uint8_t HostReserved3[8];
    const void* SqlText;            // mostly a text; a record for 84 and 111
    const wchar_t* DatabaseName;
    uint8_t HostReserved4[8];
    const wchar_t* UserId;
    const wchar_t* LockValue;
    const wchar_t* DbParmText;
    uint8_t HostReserved5[8];
    void* RequestRecord;            // per-command record
    const wchar_t* ItemValue;
    const wchar_t* TableName;
    uint8_t HostReserved6[24];
    HostList* ResultSet;            // list of ColumnDescriptor
    int32_t BindCount;
    BoundColumn* BindArray;         // BindCount records of 116 bytes
    uint8_t HostReserved7[8];
    const wchar_t* OwnerName;
    uint8_t HostReserved8[24];
    int32_t DbErrorCode;
    uint64_t MemoryPool;            // connection memory pool of the shared runtime
    void* DriverState;              // the driver's own per-connection state; the trace never reads it
    uint8_t HostReserved9[57];
    uint32_t ProductFlags;
    uint8_t HostReserved10[16];
    RequestBlock* ParentBlock;
    uint8_t HostReserved11[89];
    TraceContext* TraceContextSlot;
};
#pragma pack(pop)

static_assert(offsetof(RequestBlock, MessageText) == 0, "layout");
static_assert(offsetof(RequestBlock, Command) == 2048, "layout");
static_assert(offsetof(RequestBlock, ReturnCode) == 2052, "layout");
static_assert(offsetof(RequestBlock, ResultValue) == 2064, "layout");
static_assert(offsetof(RequestBlock, DbmsText) == 2096, "layout");
static_assert(offsetof(RequestBlock, LogId) == 2352, "layout");
static_assert(offsetof(RequestBlock, ServerName) == 2360, "layout");
static_assert(offsetof(RequestBlock, SqlText) == 2376, "layout");
static_assert(offsetof(RequestBlock, DatabaseName) == 2384, "layout");
static_assert(offsetof(RequestBlock, UserId) == 2400, "layout");
static_assert(offsetof(RequestBlock, LockValue) == 2408, "layout");
static_assert(offsetof(RequestBlock, DbParmText) == 2416, "layout");
static_assert(offsetof(RequestBlock, RequestRecord) == 2432, "layout");
static_assert(offsetof(RequestBlock, ItemValue) == 2440, "layout");
static_assert(offsetof(RequestBlock, TableName) == 2448, "layout");
static_assert(offsetof(RequestBlock, ResultSet) == 2480, "layout");
static_assert(offsetof(RequestBlock, BindCount) == 2488, "layout");
static_assert(offsetof(RequestBlock, BindArray) == 2492, "layout");
static_assert(offsetof(RequestBlock, OwnerName) == 2508, "layout");
static_assert(offsetof(RequestBlock, DbErrorCode) == 2540, "layout");
static_assert(offsetof(RequestBlock, MemoryPool) == 2544, "layout");
static_assert(offsetof(RequestBlock, ProductFlags) == 2617, "layout");
static_assert(offsetof(RequestBlock, ParentBlock) == 2637, "layout");
static_assert(offsetof(RequestBlock, TraceContextSlot) == 2734, "layout");
static_assert(sizeof(RequestBlock) == 2742, "layout");
