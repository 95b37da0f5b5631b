// Keeps the koru program's memory out of core dumps: the card data a till gives it (manual
// card data, expiry date, CVC) and what the terminal sends must not land in a file when it
// crashes. Called by main before anything else runs.
#pragma once

// Sets the core size limit to zero and marks the process not dumpable (which also keeps
// other processes of the same user from attaching to it or reading its memory). False when
// either could not be set; the program goes on.
bool TurnCoreDumpsOff();
