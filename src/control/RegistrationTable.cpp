/*
 * Holds the registry rows for the control as constant data, together with the ProgIDs and
 * identifier texts used elsewhere. Rows pair a key path with an optional value name and text, and
 * the words between percent signs stay unexpanded here. The ProgIDs are spelled out in the rows as
 * well as in the constants, so a change must be made in both.
 */
#include "control/RegistrationTable.h"

#include "controller/KoruGuids.h"

const char* const KORU_CTRL_PROGID = "KORU.KoruCtrl.1";
const char* const KORU_CTRL_VERSION_INDEPENDENT_PROGID = "KORU.KoruCtrl";
// The compiler joins the adjacent literals, so the identifier macro has to expand to a plain
// string literal without braces.
const char* const KORU_CTRL_CLSID_TEXT = "{" KORU_CLSID_KORUCTRL "}";
const char* const KORU_LIBID_TEXT = "{" KORU_LIBID_KORULIB "}";

// OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
// OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INVISIBLEATRUNTIME | OLEMISC_SETCLIENTSITEFIRST
const RegistrationEntry KORU_CTRL_REGISTRATION[] = {
    {"KORU.KoruCtrl.1", nullptr, "KoruCtrl Class"},
    {"KORU.KoruCtrl.1\\CLSID", nullptr, "%CLSID%"},
    {"KORU.KoruCtrl.1\\Insertable", nullptr, nullptr},
    {"KORU.KoruCtrl", nullptr, "KoruCtrl Class"},
    {"KORU.KoruCtrl\\CLSID", nullptr, "%CLSID%"},
    {"KORU.KoruCtrl\\CurVer", nullptr, "KORU.KoruCtrl.1"},
    {"CLSID\\%CLSID%", nullptr, "KoruCtrl Class"},
    {"CLSID\\%CLSID%\\ProgID", nullptr, "KORU.KoruCtrl.1"},
    {"CLSID\\%CLSID%\\VersionIndependentProgID", nullptr, "KORU.KoruCtrl"},
    {"CLSID\\%CLSID%\\Programmable", nullptr, nullptr},
    {"CLSID\\%CLSID%\\InprocServer32", nullptr, "%MODULE%"},
    {"CLSID\\%CLSID%\\InprocServer32", "ThreadingModel", "Apartment"},
    {"CLSID\\%CLSID%\\Control", nullptr, nullptr},
    {"CLSID\\%CLSID%\\Insertable", nullptr, nullptr},
    {"CLSID\\%CLSID%\\ToolboxBitmap32", nullptr, "%MODULE%, 101"},
    {"CLSID\\%CLSID%\\MiscStatus", nullptr, "0"},
    {"CLSID\\%CLSID%\\MiscStatus\\1", nullptr, "132497"},
    {"CLSID\\%CLSID%\\TypeLib", nullptr, "%LIBID%"},
    {"CLSID\\%CLSID%\\Version", nullptr, "1.0"},
    {"TypeLib\\%LIBID%\\1.0", nullptr, "KORU 1.0 Type Library"},
};

// Computed here because the header declares the array without its size.
const std::size_t KORU_CTRL_REGISTRATION_COUNT = sizeof KORU_CTRL_REGISTRATION / sizeof KORU_CTRL_REGISTRATION[0];
