// The fuzz's host and driver: random request blocks as a host may send them,
// and random answers as a driver may leave them.
//
// What a host may send, and so what the fuzz sends: every command code; any
// text field null, empty or a terminated text of any length and alphabet;
// each per-command record (dialog connection, column name, table check,
// syntax, blob length, parameter lists, debug message) present or null, and
// the fields of a record that the host may leave empty left null or empty;
// host lists of any shape a host builds (empty, a null head, a null element
// that ends the walk, a tail before the last node, a last node pointing back
// into the list, an element count that does not match the nodes); value
// buffers that hold a value of the column's type, or none; any number in
// every integer field; a parent block that is another live block.
//
// What no host may send, and so the fuzz never does: a dangling or wrong-typed
// pointer where a command reads a record, an unterminated text, a list whose
// nodes never reach its tail or the end, a bind array shorter than its count,
// a value buffer of another type than the column's, a read-only DBMS text,
// a block without its memory pool. Fields a command does not read may hold
// anything live, as a host that reuses its block leaves them.
#pragma once
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interface/HostRecords.h"
#include "interface/RequestBlock.h"
#include "tests/robustness/FuzzTexts.h"
#include "tests/robustness/PlantedPasswords.h"

// The memory of one request's texts and records, released when the block's
// next request is built.
class FuzzArena {
public:
    void* Bytes(size_t count);
    template <typename T>
    T* Make() { return static_cast<T*>(Bytes(sizeof(T))); }
    wchar_t* Text(const std::wstring& text);
    void Clear() { blocks_.clear(); }

private:
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
};

// What the driver leaves in the block for one request.
struct DriverAnswer {
    int32_t ReturnCode = 0;
    int32_t DbErrorCode = 0;
    std::wstring Message;
    int64_t ResultValue = 0;
};

// One request block of the fuzz, with the host's state of its connection.
struct FuzzBlock {
    RequestBlock* Block = nullptr;
    FuzzArena Arena;
    std::wstring DbParm;
    bool DbParmNull = true;
    DriverAnswer Answer;
};

class FuzzHost {
public:
    FuzzHost(std::mt19937_64& random, FuzzTexts& texts, PlantedPasswords& passwords)
        : random_(random), texts_(texts), passwords_(passwords) {}

    // The next command code: every code, weighted towards those with text of
    // their own, shutdown and DBParm changes now and then.
    uint32_t Command();
    // The DBMS text and DBParm of a block that has no trace context yet.
    void NewConnection(FuzzBlock& block);
    // Fills the host's fields of the block for command, and the driver's answer.
    void Fill(FuzzBlock& block, uint32_t command);
    // Puts the driver's answer into the block (called by the driver).
    static void ApplyAnswer(const FuzzBlock& block, RequestBlock& target);

private:
    std::wstring DbmsText(bool* fails);
    std::wstring DbParm(const std::wstring& dbmsText, const std::wstring& qxTrace);
    const wchar_t* OptionalText(FuzzArena& arena, unsigned presentPercent, size_t limit = 9000);
    void* RequestRecord(FuzzBlock& block, uint32_t command);
    const void* SqlText(FuzzArena& arena, uint32_t command);
    int32_t TypeCode();
    void* Value(FuzzArena& arena, int32_t typeCode);
    double Double();
    int32_t* Indicator(FuzzArena& arena);
    template <typename MakeElement>
    HostList* List(FuzzArena& arena, MakeElement make);
    ColumnDescriptor* Column(FuzzArena& arena);
    InputParameter* Input(FuzzArena& arena);
    ProcedureParameter* Procedure(FuzzArena& arena);
    DialogConnectRecord* Dialog(FuzzBlock& block);
    void Bindings(FuzzArena& arena, RequestBlock& block);
    DriverAnswer Answer(FuzzArena& arena, uint32_t command);
    int64_t Number();

    std::mt19937_64& random_;
    FuzzTexts& texts_;
    PlantedPasswords& passwords_;
};

// The interface name of a DBMS text: what follows its first blank and the
// blanks after it.
std::wstring InterfaceName(const wchar_t* dbmsText);
