// Where qxrun keeps its request blocks. Every trace line begins with its
// block's address, so that the lines of one connection can be told from
// another's in a shared log: qxrun places the blocks of each process at
// addresses of their own, derived from the process id, so that two qxrun
// processes never print the same address.
#pragma once
#include "interface/RequestBlock.h"

// A zeroed block for connection index (0, 1, ...) of this process.
RequestBlock* AllocateRequestBlock(int index);
void FreeRequestBlock(RequestBlock* block);
