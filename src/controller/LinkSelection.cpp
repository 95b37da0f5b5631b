/*
 * Builds the terminal link in a fixed order: the report is cleared and given its event first,
 * because the link's constructor receives the report's address, and the router switch then picks
 * the class.
 */
#include "controller/LinkSelection.h"

#include <new>

#include "link/ComRouter.h"
#include "link/CommRuts.h"
#include "link/RouterSettings.h"
#include "platform/Event.h"
#include "platform/Profile.h"
#include "support/Logger.h"

namespace {

constexpr int DEFAULT_BAUD_RATE = 9600;

}  // namespace

CComType* CreateComType(CommReport& report, std::int32_t traceSwitch) {
    report.Clear();
    report.baudRate = 0;
    report.hEvent = platform::CreateEventA(true, false, nullptr);
    if (report.hEvent == nullptr) return nullptr;
    CComType* link;
    if (RouterSwitch() == 0) {
        report.baudRate = static_cast<std::int32_t>(
            platform::GetPrivateProfileIntA("TERMINAL", "BaudRate", DEFAULT_BAUD_RATE, platform::KORU_INI_FILE));
        Trace(1, "Starting serial communication task, speed=%d", report.baudRate);
        link = new (std::nothrow) CCommRuts(&report, traceSwitch);
    } else {
        Trace(1, "Starting tcp/ip communication task");
        link = new (std::nothrow) CComRouter(&report, traceSwitch);
    }
    // The nothrow new yields nullptr instead of an exception, so the event created above can be
    // closed here and its handle cleared.
    if (link == nullptr) {
        platform::CloseHandle(report.hEvent);
        report.hEvent = nullptr;
    }
    return link;
}
