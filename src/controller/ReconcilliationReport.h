// The reconciliation report file: the terminal's report blocks (send data messages with
// the iCode 01 to 05) appended line by line, each line tagged with the iCode. The
// controller thread calls it once per block; the file is opened and closed every time so
// each block is on disk before the next one arrives.
#pragma once

#include "support/LinkMessage.h"

// Appends the text of one report block to the file named by KORU/ReconcilliationReportFile.
// Without that setting nothing is written (traced) and the answer is true. False when the
// block was lost: the file could not be opened, or a write, the flush to the disk or the
// close failed (each traced at level 1 with the system's reason).
bool StoreReconcilliationData(const LinkMessage& message);
