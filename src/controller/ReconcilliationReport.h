// The reconciliation report file: the terminal's report blocks (send data messages with
// the iCode 01 to 05) appended line by line, each line tagged with the iCode. The
// controller thread calls it once per block; the file is opened and closed every time so
// each block is on disk before the next one arrives.
#pragma once

#include "support/LinkMessage.h"

// Appends the text of one report block to the file named by KORU/ReconcilliationReportFile.
// Without that setting, or when the file cannot be opened, nothing is written (traced).
// False when the block was lost after the file was opened: a write, the flush to the disk
// or the close failed (traced at level 1 with the system's reason).
bool StoreReconcilliationData(const LinkMessage& message);
