// One connection of qxrun as a host holds it: its request block, memory pool
// and driver entry (the trace module's TraceMainDispatcher or the driver's
// QXDriverEntry), and the DBI requests a host sends for each statement.
#pragma once
#include <windows.h>
#include <string>
#include "apps/qxrun/CommandLine.h"
#include "qxtra/context/RequestBlock.h"
#include "qxtra/host/HostApi.h"

class HostConnection {
public:
    explicit HostConnection(const QxrunOptions& options);
    ~HostConnection();
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // Finds the entry the DBMS text names; false with a message when none.
    bool Bind(std::wstring* error);
    // Connect (3); false with the error text when it fails.
    bool Connect(std::wstring* error);
    // Runs one statement; appends what it printed to *out; false on failure.
    bool RunStatement(const std::wstring& sql, std::wstring* out);
    // Disconnect (4) when connected, then shutdown (219).
    void Close(std::wstring* out);

private:
    void Request(uint32_t command);
    std::wstring Outcome() const;   // "ERROR rc (rc n): message"

    std::wstring dbms_, dbparm_, logId_, database_, server_, lock_;
    RequestBlock* block_ = nullptr;
    DriverEntry entry_ = nullptr;
    bool connected_ = false;
    bool closed_ = false;
};
