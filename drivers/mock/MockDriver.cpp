// The test driver: forwards every request to the handler a test installed,
// the way Wine's ODBC tests forward their driver entries to a table.
#include "drivers/mock/MockDriver.h"

namespace {
MockHandler g_handler = nullptr;
void* g_user = nullptr;
int32_t g_requests = 0;
}  // namespace

void MockInstall(MockHandler handler, void* user) {
    g_handler = handler;
    g_user = user;
}

int32_t QXDriverEntry(RequestBlock* block) {
    ++g_requests;
    if (g_handler) g_handler(block, g_user);
    return 0;
}

int32_t MockRequestCount(void) { return g_requests; }
