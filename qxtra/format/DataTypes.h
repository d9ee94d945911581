// Data type names, the host-list walk and the remote procedure call lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include "interface/HostRecords.h"
#include "qxtra/state/TraceContext.h"

// Room for a data type name and its terminator.
constexpr size_t QxTypeNameChars = 20;

// Writes the name of code into buffer (QxTypeNameChars).
void DataTypeName(int32_t code, wchar_t* buffer);

// Walks list from its head, moving its cursor, calling visit for each element.
template <typename Visit>
void WalkHostList(HostList* list, Visit visit) {
    list->Cursor = list->Head;
    if (!list->Head || !list->Head->Element) return;
    for (;;) {
        HostListNode* node = list->Cursor;
        visit(node->Element);
        if (!list->Cursor || list->Cursor == list->Tail) { list->Cursor = nullptr; return; }
        list->Cursor = list->Cursor->Next;
        if (!list->Cursor || !list->Cursor->Element) return;
    }
}

void WriteProcedureParameters(TraceContext* context);
