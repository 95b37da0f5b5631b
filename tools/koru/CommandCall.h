// Calls the control's method for a koru command with the arguments from the command line,
// converted to what the method takes (strings from UTF-8, an omitted operator id as a
// missing optional argument). Main thread, on the control's apartment.
#pragma once

#include "Arguments.h"
#include "control/IKoruCtrl.h"

struct CallResult {
    const char* method = "";  // the method's name in IKoruCtrl
    platform::HRESULT hresult = 0;
    platform::LONG retVal = 0;
};

// Not for open and demo, which call no method of their own.
CallResult CallCommandMethod(IKoruCtrl* control, const KoruArguments& args);
