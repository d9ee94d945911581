// Random request blocks and driver answers; see FuzzHost.h for what the fuzz
// sends and what it never sends. Relies on QXSHR's HostFloatToDecimal for
// decimals a host would make from a number.
#include "tests/robustness/FuzzHost.h"

#include <climits>
#include <cstring>
#include <cwctype>
#include <limits>

#include "qxtra/host/HostApi.h"

namespace {

// Commands with text of their own before or after the driver call.
const uint32_t kWriterCommands[] = {2,  21, 75, 76, 88, 224, 243, 244, 8,  9,  70, 64, 3,  67, 61,
                                    111, 120, 121, 248, 241, 22, 25, 54, 55, 23, 56, 38, 53, 84, 1};
// Driver names of the mock driver's copies, one per password-keyword interface.
const wchar_t* const kDrivers[] = {L"MOCK",    L"ODBMOCK", L"JDBMOCK", L"ADOMOCK",
                                   L"ORAMOCK", L"I10MOCK", L"KRNMOCK", L"MVTMOCK"};
// Used for texts meant to bind, so the first word varies in case and even in spelling.
// InterfaceName drops this word, and only what follows the blanks chooses how the password
// keywords are written.
const wchar_t* const kFirstWords[] = {L"TRACE", L"trace", L"Trace", L"X", L"TRACE2"};
// DBMS texts whose binding fails.
const wchar_t* const kFailing[] = {L"",           L"TRACE",        L"TRACE   ",   L"TRACE xtraMOCK",
                                   L"TRACE trsmock", L"TRACE NOSUCH", L"TRACE MO CK", L"TRACE ..\\MOCK"};
// Signed zeros, infinities, NaN and values near the limits of double, which random bit patterns
// would almost never hit. Double() draws from here 40 percent of the time.
const double kDoubles[] = {0.0, -0.0, 1e308, -3.4e38, 1e-29, -1.5e-300, 123.456, 5e-324, 2.2250738585072014e-308,
                           1.7976931348623157e308, 79228162514264337593543950335.0, 1e29, -1e-28,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};

}  // namespace

// The trailing parentheses zero the memory, and the builders below rely on it: a field they don't
// set reads as null or 0, and a character array filled without a terminator still ends in one. A
// count of 0 gives a usable non-null pointer.
void* FuzzArena::Bytes(size_t count) {
    // Every record is given at least 16 bytes, the largest value a buffer holds.
    blocks_.emplace_back(new unsigned char[count < 16 ? 16 : count]());
    // Growth of blocks_ moves only the owning pointers, not the bytes, so addresses handed out
    // earlier stay valid until Clear.
    return blocks_.back().get();
}

wchar_t* FuzzArena::Text(const std::wstring& text) {
    // The size counts the terminator: with the two-byte wchar_t of Windows, a text of 3 characters
    // asks for 8 bytes and an empty one for 2, which Bytes raises to 16.
    auto* copy = static_cast<wchar_t*>(Bytes((text.size() + 1) * sizeof(wchar_t)));
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return copy;
}

std::wstring InterfaceName(const wchar_t* dbmsText) {
    // "TRACE   MOCK" gives "MOCK" and "TRACE MO CK" gives "MO CK", since later blanks are kept. A
    // null text, one without a blank and one that ends in blanks all give an empty name.
    const wchar_t* blank = dbmsText ? std::wcschr(dbmsText, L' ') : nullptr;
    if (!blank) return std::wstring();
    while (*blank == L' ') ++blank;
    return blank;
}

uint32_t FuzzHost::Command() {
    // Of 100 rolls, 3 go to shutdown, 6 to a DBParm change, 3 to any 32-bit code, 2 to zero or a
    // code from 249 to 300, 56 to the writer commands and 30 to codes 1 to 280. The last group
    // also contains 219 and 170, so both come up slightly more often than their own share.
    const size_t roll = Pick(random_, 0, 99);
    // Shutdown ends the context of the block, so the next request on that block starts a new
    // connection. At 3 percent, a round of 400 requests sees a dozen or so.
    if (roll < 3) return 219;
    if (roll < 9) return 170;
    if (roll < 12) return uint32_t(random_());
    // A roll of 1 gives code 0, a roll of 0 a code above 248, the highest in kWriterCommands.
    if (roll < 14) return uint32_t(Pick(random_, 0, 1)) ? 0u : uint32_t(Pick(random_, 249, 300));
    if (roll < 70) return kWriterCommands[Pick(random_, 0, sizeof kWriterCommands / sizeof kWriterCommands[0] - 1)];
    return uint32_t(Pick(random_, 1, 280));
}

std::wstring FuzzHost::DbmsText(bool* fails) {
    *fails = Chance(random_, 12);
    // Failing texts take about one connection in eight. They exercise the path on which no context
    // is opened and the driver is not called.
    if (*fails) {
        // Up to the 127 characters the block holds, in any alphabet.
        if (Chance(random_, 30)) return L"TRACE " + texts_.Text(121);
        return kFailing[Pick(random_, 0, sizeof kFailing / sizeof kFailing[0] - 1)];
    }
    std::wstring text = kFirstWords[Pick(random_, 0, sizeof kFirstWords / sizeof kFirstWords[0] - 1)];
    // One to three blanks, so the interface name doesn't start at a fixed position.
    text.append(Pick(random_, 1, 3), L' ');
    std::wstring driver = kDrivers[Pick(random_, 0, sizeof kDrivers / sizeof kDrivers[0] - 1)];
    // Each letter is lowered on its own, giving names such as "oRAmOCK". The same mixed spelling
    // reaches the password generator through InterfaceName.
    for (wchar_t& c : driver)
        if (Chance(random_, 30)) c = wchar_t(std::towlower(c));
    return text + driver;
}

std::wstring FuzzHost::DbParm(const std::wstring& dbmsText, const std::wstring& qxTrace) {
    // The interface name picks the password keywords, so the DBMS text must be settled before this
    // call. The lambda supplies other texts of up to 40 characters from the same random sequence.
    return passwords_.DbParm(InterfaceName(dbmsText.c_str()), qxTrace, [this] { return texts_.Text(40); });
}

void FuzzHost::NewConnection(FuzzBlock& block) {
    bool fails = false;
    const std::wstring dbms = DbmsText(&fails);
    // The copy below brings no terminator. Clearing the whole field supplies it and removes the
    // tail of a longer earlier text; DbmsText returns at most 127 characters for the 128 the field
    // holds.
    std::memset(block.Block->DbmsText, 0, sizeof block.Block->DbmsText);
    std::wmemcpy(block.Block->DbmsText, dbms.c_str(), dbms.size());
    const size_t roll = Pick(random_, 0, 99);
    // A std::wstring can't be null, so the flag carries that case until Fill sets the pointer.
    // Rolls 0 to 11 give null, 12 to 17 an empty text, the rest a generated one. Both members live
    // outside the arena because the DBParm must survive the requests that follow.
    block.DbParmNull = roll < 12;
    block.DbParm = roll < 18 ? std::wstring() : DbParm(dbms, Chance(random_, 6) ? L"0" : L"");
}

const wchar_t* FuzzHost::OptionalText(FuzzArena& arena, unsigned presentPercent, size_t limit) {
    // The absent share is split evenly: with presentPercent 70, about 15 in 100 are null and 15
    // are empty.
    if (!Chance(random_, presentPercent)) return Chance(random_, 50) ? nullptr : arena.Text(L"");
    return arena.Text(texts_.Text(limit));
}

// Callers narrow the result to their field. A -1 stored as an unsigned scale or precision becomes
// 4294967295, and the random 64-bit case keeps only its low half in a 32-bit field.
int64_t FuzzHost::Number() {
    switch (Pick(random_, 0, 5)) {
    case 0: return 0;
    case 1: return int64_t(Pick(random_, 0, 20));
    case 2: return -int64_t(Pick(random_, 1, 20));
    case 3: return INT_MIN;
    case 4: return INT_MAX;
    default: return int64_t(random_());
    }
}

int32_t FuzzHost::TypeCode() {
    // One code in ten or so comes from the odd list, which includes negative codes and both ends
    // of the int range. Value treats all of those as opaque bytes.
    if (Chance(random_, 90)) return int32_t(Pick(random_, 0, 23));
    const int32_t odd[] = {-1, -2, 100, INT_MIN, INT_MAX};
    return odd[Pick(random_, 0, 4)];
}

double FuzzHost::Double() {
    if (Chance(random_, 40)) return kDoubles[Pick(random_, 0, sizeof kDoubles / sizeof kDoubles[0] - 1)];
    // Raw bits reach every double, including subnormals and NaNs with any payload, which
    // arithmetic on random numbers would hardly produce.
    uint64_t bits = random_();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A buffer holding a value of the type, as a driver fills it; sometimes none.
void* FuzzHost::Value(FuzzArena& arena, int32_t typeCode) {
    // The type code passed here must be the one stored beside the buffer, because the reader
    // judges the buffer by that code. A null is possible for every type, whatever the indicator
    // says.
    if (Chance(random_, 8)) return nullptr;
    switch (typeCode) {
    case QxChar: case QxVChar: case QxLongString: return arena.Text(texts_.Text());
    case QxFloat: {
        auto* value = arena.Make<double>();
        *value = Double();
        return value;
    }
    case QxDecimal: {
        auto* value = arena.Make<DecimalValue>();
        // Most decimals come from a double by the host's own conversion, the others are 16 random
        // bytes that need not form a valid decimal. The record starts zeroed, so its content is
        // defined whatever the conversion does with an infinity or NaN.
        if (Chance(random_, 60)) {
            const double number = Double();
            HostFloatToDecimal(value, &number);
        } else {
            for (uint8_t& byte : value->Bytes) byte = uint8_t(random_());
        }
        return value;
    }
    default: {
        // Integers, dates and the types whose buffers the trace never reads.
        auto* bytes = static_cast<unsigned char*>(arena.Bytes(16));
        for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(random_());
        return bytes;
    }
    }
}

int32_t* FuzzHost::Indicator(FuzzArena& arena) {
    if (Chance(random_, 15)) return nullptr;
    auto* indicator = arena.Make<int32_t>();
    // Zero fills three of the eight places to keep ordinary values common. The indicator is drawn
    // independently of the buffer, so a null buffer can come with an indicator of 0.
    const int32_t values[] = {-1, -2, 0, 0, 0, 7, -3, INT_MIN};
    *indicator = Chance(random_, 90) ? values[Pick(random_, 0, 7)] : int32_t(random_());
    return indicator;
}

template <typename MakeElement>
HostList* FuzzHost::List(FuzzArena& arena, MakeElement make) {
    // Builds a doubly linked list whose tail is one of its own nodes. A walk from the head that
    // stops at the tail therefore ends before it could follow a back link: with 4 nodes and the
    // tail at index 2, it visits 0, 1 and 2. That property must survive any new shape added here.
    auto* list = arena.Make<HostList>();
    const size_t count = Pick(random_, 0, 6);
    std::vector<HostListNode*> nodes;
    for (size_t i = 0; i < count; ++i) {
        auto* node = arena.Make<HostListNode>();
        // The new node isn't in nodes yet, so back() is its predecessor.
        node->Prev = i ? nodes.back() : nullptr;
        node->Element = Chance(random_, 6) ? nullptr : make();
        if (i) nodes.back()->Next = node;
        nodes.push_back(node);
    }
    // For an empty list count - 1 would wrap around to a huge index. Head, Tail and Cursor stay
    // null from the zeroed record.
    if (count) {
        list->Head = Chance(random_, 5) ? nullptr : nodes.front();
        list->Tail = nodes[Chance(random_, 15) ? Pick(random_, 0, count - 1) : count - 1];
        // A last node pointing back into the list: the walk still ends at the tail.
        if (Chance(random_, 15)) nodes.back()->Next = nodes[Pick(random_, 0, count - 1)];
        list->Cursor = nodes[Pick(random_, 0, count - 1)];
    }
    // The count may be negative or far above the number of nodes, so only the links tell where the
    // list ends.
    list->Count = Chance(random_, 12) ? int32_t(Number()) : int32_t(count);
    return list;
}

ColumnDescriptor* FuzzHost::Column(FuzzArena& arena) {
    auto* column = arena.Make<ColumnDescriptor>();
    column->Name = Chance(random_, 85) ? arena.Text(texts_.Text(300)) : nullptr;
    column->ObjectId = Chance(random_, 50) ? 0 : int32_t(Number());
    column->DsnType = OptionalText(arena, 60, 300);
    column->Length = int32_t(Number());
    column->DbType = uint32_t(Number());
    column->TypeCode = TypeCode();
    column->CtNumber = uint32_t(Number());
    column->Scale = uint32_t(Number());
    column->Precision = uint32_t(Number());
    // TypeCode is set above because it decides what the buffer holds. Length is drawn apart from
    // it and says nothing about the size of the buffer.
    column->ValueBuffer = Value(arena, column->TypeCode);
    column->Indicator = Indicator(arena);
    return column;
}

InputParameter* FuzzHost::Input(FuzzArena& arena) {
    auto* parameter = arena.Make<InputParameter>();
    parameter->TypeCode = TypeCode();
    parameter->Value = Value(arena, parameter->TypeCode);
    const int32_t indicators[] = {-1, -5, 0, 0, 0, 12};
    parameter->Indicator = indicators[Pick(random_, 0, 5)];
    parameter->Length = int32_t(Number());
    const std::wstring id = texts_.Text(255);
    // Id is an array inside the record. The copy leaves out the terminator, which the zeroed
    // memory provides.
    std::wmemcpy(parameter->Id, id.c_str(), id.size());
    return parameter;
}

ProcedureParameter* FuzzHost::Procedure(FuzzArena& arena) {
    auto* parameter = arena.Make<ProcedureParameter>();
    parameter->TypeCode = TypeCode();
    // Half are 0, the rest any 16-bit value, so a set flag is seldom exactly 1.
    parameter->ByReference = Chance(random_, 50) ? 0 : uint16_t(random_());
    parameter->IsArray = Chance(random_, 50) ? 0 : uint16_t(random_());
    return parameter;
}

DialogConnectRecord* FuzzHost::Dialog(FuzzBlock& block) {
    FuzzArena& arena = block.Arena;
    auto* record = arena.Make<DialogConnectRecord>();
    // The DBMS text is the host's own buffer: the trace may upper-case it.
    const size_t roll = Pick(random_, 0, 9);
    if (roll < 6) {
        bool fails = false;
        record->DbmsText = arena.Text(DbmsText(&fails));
    } else if (roll < 8) {
        record->DbmsText = roll == 6 ? nullptr : arena.Text(L"");
    } else {
        record->DbmsText = arena.Text(texts_.Text(300));
    }
    record->ServerName = OptionalText(arena, 70, 300);
    record->LogId = OptionalText(arena, 70, 300);
    record->DatabaseName = OptionalText(arena, 70, 300);
    record->UserId = OptionalText(arena, 70, 300);
    record->LockValue = OptionalText(arena, 70, 300);
    // The password keywords follow the DBMS text of the block, not the one in this record, which
    // may be null or name another driver.
    record->DbParmText = Chance(random_, 70) ? arena.Text(DbParm(block.Block->DbmsText, L"")) : nullptr;
    return record;
}

void* FuzzHost::RequestRecord(FuzzBlock& block, uint32_t command) {
    FuzzArena& arena = block.Arena;
    // Null is drawn before the command is looked at, so every command can meet a missing record.
    if (Chance(random_, 10)) return nullptr;
    switch (command) {
    case 67: return Dialog(block);
    case 64: {
        auto* record = arena.Make<ColumnNameRecord>();
        record->ColumnName = OptionalText(arena, 80, 300);
        return record;
    }
    case 111: {
        auto* record = arena.Make<TableCheckRecord>();
        const std::wstring table = texts_.Text(257), owner = texts_.Text(257);
        std::wmemcpy(record->TableName, table.c_str(), table.size());
        std::wmemcpy(record->OwnerName, owner.c_str(), owner.size());
        return record;
    }
    case 121: {
        auto* record = arena.Make<BlobWriteRecord>();
        record->Length = int32_t(Number());
        return record;
    }
    // The nodes hold untyped pointers, so the command alone tells the reader which record type the
    // elements have. The cast keeps one List template usable for all of them.
    case 224: case 244: return List(arena, [&] { return static_cast<void*>(Input(arena)); });
    case 248: return List(arena, [&] { return static_cast<void*>(Procedure(arena)); });
    default:
        // The debug message of 241; for commands that do not read the field,
        // whatever the host left there.
        return arena.Text(texts_.Text());
    }
}

const void* FuzzHost::SqlText(FuzzArena& arena, uint32_t command) {
    if (Chance(random_, 10)) return nullptr;
    // The field changes type with the command: 84 and 111 read a record here, the others get plain
    // text. A command that reads another record needs its own branch, or it would take characters
    // for pointers.
    if (command == 84) {
        auto* record = arena.Make<SyntaxRecord>();
        record->SyntaxText = Chance(random_, 75) ? arena.Text(texts_.Text()) : nullptr;
        return record;
    }
    if (command == 111) {
        auto* record = arena.Make<ColumnNameRecord>();
        record->ColumnName = OptionalText(arena, 80, 300);
        return record;
    }
    return arena.Text(texts_.Text());
}

void FuzzHost::Bindings(FuzzArena& arena, RequestBlock& block) {
    // With a null array the count is arbitrary, even large and positive, so the pointer must be
    // tested before the count is used.
    if (Chance(random_, 50)) {
        block.BindArray = nullptr;
        block.BindCount = int32_t(Number());
        return;
    }
    const size_t count = Pick(random_, 0, 8);
    // A count of 0 still gives a non-null array, a case distinct from the one above.
    auto* columns = static_cast<BoundColumn*>(arena.Bytes(count * sizeof(BoundColumn)));
    for (size_t i = 0; i < count; ++i) {
        columns[i].TypeCode = TypeCode();
        columns[i].ValueBuffer = Value(arena, columns[i].TypeCode);
        columns[i].Indicator = Indicator(arena);
        columns[i].Length = int32_t(Number());
    }
    block.BindArray = columns;
    // A count below the array's length, or negative, is the host's to give.
    block.BindCount = Chance(random_, 80) ? int32_t(count) : -int32_t(Pick(random_, 0, 3));
}

DriverAnswer FuzzHost::Answer(FuzzArena& arena, uint32_t command) {
    DriverAnswer answer;
    const size_t roll = Pick(random_, 0, 99);
    // 55 percent succeed with 0; 1, 2 and 3 share 20 percent; -1 to -5 take 13 and any 32-bit
    // number the last 12.
    if (roll < 55) answer.ReturnCode = 0;
    else if (roll < 65) answer.ReturnCode = 1;
    else if (roll < 70) answer.ReturnCode = 2;
    else if (roll < 75) answer.ReturnCode = 3;
    else if (roll < 88) answer.ReturnCode = -int32_t(Pick(random_, 1, 5));
    else answer.ReturnCode = int32_t(random_());
    answer.DbErrorCode = Chance(random_, 50) ? 0 : int32_t(Number());
    // 1023 characters and a terminator fill the 2048 bytes of the message field exactly.
    if (Chance(random_, 50)) answer.Message = texts_.Text(1023);
    if (command == 84) {
        // For 84 and 120 the number is really a pointer, to a text or to a 64-bit length, and 0
        // means none. It points into the request's arena and so outlives the call. For other
        // commands it is a plain number that must not be followed.
        answer.ResultValue = Chance(random_, 70) ? int64_t(reinterpret_cast<intptr_t>(arena.Text(texts_.Text()))) : 0;
    } else if (command == 120) {
        int64_t* length = nullptr;
        if (Chance(random_, 70)) {
            length = arena.Make<int64_t>();
            *length = int64_t(random_());
        }
        answer.ResultValue = int64_t(reinterpret_cast<intptr_t>(length));
    } else {
        answer.ResultValue = Number();
    }
    return answer;
}

void FuzzHost::Fill(FuzzBlock& fuzz, uint32_t command) {
    // Frees what the previous request pointed to. The pointer fields set from the arena are all
    // assigned again below, so none keeps an old address. The order of random draws in this
    // function is part of what a seed means: a draw added or moved changes every later request.
    fuzz.Arena.Clear();
    FuzzArena& arena = fuzz.Arena;
    RequestBlock& block = *fuzz.Block;
    if (command == 170) {
        static const wchar_t* const kSwitches[] = {L"0", L"1", L"", L"", L"2", L" 7", L"abc", L"-1", L"0x10"};
        // The field still points into the string that is about to be replaced.
        block.DbParmText = nullptr;
        fuzz.DbParmNull = Chance(random_, 8);
        fuzz.DbParm = Chance(random_, 8) ? std::wstring() : DbParm(block.DbmsText, kSwitches[Pick(random_, 0, 8)]);
    }
    block.Command = command;
    block.LogId = OptionalText(arena, 70, 300);
    block.ServerName = OptionalText(arena, 70, 300);
    block.DatabaseName = OptionalText(arena, 70, 300);
    block.UserId = OptionalText(arena, 70, 300);
    block.LockValue = OptionalText(arena, 70, 300);
    // Points at the string kept in the FuzzBlock, so the same DBParm is sent with each request
    // until a 170 or a new connection changes it.
    block.DbParmText = fuzz.DbParmNull ? nullptr : fuzz.DbParm.c_str();
    block.SqlText = SqlText(arena, command);
    block.RequestRecord = RequestRecord(fuzz, command);
    block.ItemValue = OptionalText(arena, 75, 300);
    block.TableName = OptionalText(arena, 75, 300);
    block.OwnerName = OptionalText(arena, 75, 300);
    block.ResultSet = Chance(random_, 60) ? List(arena, [&] { return static_cast<void*>(Column(arena)); }) : nullptr;
    Bindings(arena, block);
    block.ResultValue = Number();
    fuzz.Answer = Answer(arena, command);
}

void FuzzHost::ApplyAnswer(const FuzzBlock& fuzz, RequestBlock& block) {
    const DriverAnswer& answer = fuzz.Answer;
    block.ReturnCode = answer.ReturnCode;
    block.DbErrorCode = answer.DbErrorCode;
    // Clears any longer message from before and leaves the terminator that the copy doesn't write.
    std::memset(block.MessageText, 0, sizeof block.MessageText);
    std::wmemcpy(block.MessageText, answer.Message.c_str(), answer.Message.size());
    block.ResultValue = answer.ResultValue;
}
