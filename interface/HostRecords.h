// Records that the host and the drivers hang from the request block. Each is
// packed with fixed byte offsets, pinned below; bytes not named belong to the
// host and are never touched by the trace.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The host's linked list (ResultSet, and RequestRecord of 224, 244, 248).
struct HostListNode {
    HostListNode* Prev;
    HostListNode* Next;
    void* Element;
};
struct HostList {
    HostListNode* Head;
    HostListNode* Tail;
    HostListNode* Cursor;           // moved by whoever walks the list
    uint8_t HostReserved[16];
    int32_t Count;                  // 0: empty
};

// Element of the RequestRecord list of command 248.
struct ProcedureParameter {
    uint8_t HostReserved1[28];
    int32_t TypeCode;
    uint8_t HostReserved2[20];
    uint16_t ByReference;
    uint16_t IsArray;
};

// Element of the RequestRecord list of commands 224 and 244.
struct InputParameter {
    const void* Value;              // VCHAR: wide text; FLOAT: double; DECIMAL: DecimalValue
    int32_t Indicator;              // negative: NULL
    uint8_t HostReserved1[4];
    int32_t Length;
    uint8_t HostReserved2[8];
    int32_t TypeCode;
    uint8_t HostReserved3[8];
    wchar_t Id[256];                // the parameter's ID, held in the record
};

// Element of the ResultSet list of commands 22, 23 and 25.
struct ColumnDescriptor {
    const wchar_t* Name;
    int32_t ObjectId;
    uint8_t HostReserved1[8];
    const wchar_t* DsnType;
    int32_t Length;
    uint32_t DbType;
    int32_t TypeCode;
    uint8_t HostReserved2[4];
    uint32_t CtNumber;
    uint32_t Scale;
    uint8_t HostReserved3[100];
    void* ValueBuffer;
    int32_t* Indicator;
    uint8_t HostReserved4[12];
    uint32_t Precision;
};

// Element of BindArray (commands 54, 55, 56); 116 bytes each.
struct BoundColumn {
    void* ValueBuffer;
    int32_t* Indicator;
    int32_t Length;
    uint8_t HostReserved1[4];
    int32_t TypeCode;
    uint8_t HostReserved2[88];
};

// RequestRecord of command 67.
struct DialogConnectRecord {
    uint8_t HostReserved1[8];
    wchar_t* DbmsText;             // the driver name in it is upper-cased in place
    const wchar_t* ServerName;
    const wchar_t* LogId;
    uint8_t HostReserved2[8];
    const wchar_t* DatabaseName;
    const wchar_t* UserId;
    uint8_t HostReserved3[26];
    const wchar_t* LockValue;
    const wchar_t* DbParmText;
};

// Record whose first member names a column: RequestRecord of 64, SqlText of 111.
struct ColumnNameRecord {
    const wchar_t* ColumnName;
};

// RequestRecord of 111: table and owner names held in the record.
struct TableCheckRecord {
    wchar_t TableName[258];
    wchar_t OwnerName[258];
};

// SqlText of 84.
struct SyntaxRecord {
    uint8_t HostReserved[32];
    const wchar_t* SyntaxText;
};

// RequestRecord of 121.
struct BlobWriteRecord {
    int32_t Length;
};

// Value of a DATE, TIME or DATETIME buffer.
struct DateTimeValue {
    uint32_t Microseconds;
    int16_t Year;                   // minus 1900
    uint8_t Month;                  // 0 for January
    uint8_t Day;
    uint8_t Hour;
    uint8_t Minute;
    uint8_t Second;
};

// The shared runtime's decimal number; the trace never looks inside it.
struct DecimalValue {
    uint8_t Bytes[16];
};

#pragma pack(pop)

// Data type codes of parameters, columns and bound buffers.
enum DataTypeCode : int32_t {
    QxChar = 1, QxVChar = 2, QxFloat = 3, QxDecimal = 4, QxLong = 5, QxInt = 6,
    QxDate = 7, QxTime = 8, QxDateTime = 9, QxTinyInt = 11, QxLongString = 14,
    QxBlob = 15, QxBit = 16, QxMoney = 17, QxUInt = 19, QxULong = 20, QxFloat4 = 21,
    QxLong22 = 22,
};

static_assert(offsetof(HostListNode, Next) == 8, "layout");
static_assert(offsetof(HostListNode, Element) == 16, "layout");
static_assert(offsetof(HostList, Head) == 0, "layout");
static_assert(offsetof(HostList, Tail) == 8, "layout");
static_assert(offsetof(HostList, Cursor) == 16, "layout");
static_assert(offsetof(HostList, Count) == 40, "layout");
static_assert(offsetof(ProcedureParameter, TypeCode) == 28, "layout");
static_assert(offsetof(ProcedureParameter, ByReference) == 52, "layout");
static_assert(offsetof(ProcedureParameter, IsArray) == 54, "layout");
static_assert(offsetof(InputParameter, Value) == 0, "layout");
static_assert(offsetof(InputParameter, Indicator) == 8, "layout");
static_assert(offsetof(InputParameter, Length) == 16, "layout");
static_assert(offsetof(InputParameter, TypeCode) == 28, "layout");
static_assert(offsetof(InputParameter, Id) == 40, "layout");
static_assert(offsetof(ColumnDescriptor, Name) == 0, "layout");
static_assert(offsetof(ColumnDescriptor, ObjectId) == 8, "layout");
static_assert(offsetof(ColumnDescriptor, DsnType) == 20, "layout");
static_assert(offsetof(ColumnDescriptor, Length) == 28, "layout");
static_assert(offsetof(ColumnDescriptor, DbType) == 32, "layout");
static_assert(offsetof(ColumnDescriptor, TypeCode) == 36, "layout");
static_assert(offsetof(ColumnDescriptor, CtNumber) == 44, "layout");
static_assert(offsetof(ColumnDescriptor, Scale) == 48, "layout");
static_assert(offsetof(ColumnDescriptor, ValueBuffer) == 152, "layout");
static_assert(offsetof(ColumnDescriptor, Indicator) == 160, "layout");
static_assert(offsetof(ColumnDescriptor, Precision) == 180, "layout");
static_assert(offsetof(BoundColumn, ValueBuffer) == 0, "layout");
static_assert(offsetof(BoundColumn, Indicator) == 8, "layout");
static_assert(offsetof(BoundColumn, Length) == 16, "layout");
static_assert(offsetof(BoundColumn, TypeCode) == 24, "layout");
static_assert(sizeof(BoundColumn) == 116, "layout");
static_assert(offsetof(DialogConnectRecord, DbmsText) == 8, "layout");
static_assert(offsetof(DialogConnectRecord, ServerName) == 16, "layout");
static_assert(offsetof(DialogConnectRecord, LogId) == 24, "layout");
static_assert(offsetof(DialogConnectRecord, DatabaseName) == 40, "layout");
static_assert(offsetof(DialogConnectRecord, UserId) == 48, "layout");
static_assert(offsetof(DialogConnectRecord, LockValue) == 82, "layout");
static_assert(offsetof(DialogConnectRecord, DbParmText) == 90, "layout");
static_assert(offsetof(TableCheckRecord, OwnerName) == 516, "layout");
static_assert(offsetof(SyntaxRecord, SyntaxText) == 32, "layout");
static_assert(offsetof(DateTimeValue, Year) == 4, "layout");
static_assert(offsetof(DateTimeValue, Month) == 6, "layout");
static_assert(offsetof(DateTimeValue, Day) == 7, "layout");
static_assert(offsetof(DateTimeValue, Hour) == 8, "layout");
static_assert(offsetof(DateTimeValue, Minute) == 9, "layout");
static_assert(offsetof(DateTimeValue, Second) == 10, "layout");
static_assert(sizeof(DecimalValue) == 16, "layout");
