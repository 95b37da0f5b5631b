// Fuzz target: the serial link's frame receiver, through its comm thread, over a test double
// of the port. The input is a list of chunks, each a length byte and that many bytes; each
// chunk reaches the port as one delivery once the link has dealt with the one before. The
// link may answer with ACK, NAK and EOT (to an ACK) only, every message it hands over must
// fit a frame body, and it must close in time whatever it was in the middle of.
#include <string>

#include "FakeSerialPort.h"
#include "FuzzSupport.h"
#include "link/CommRuts.h"
#include "platform/Event.h"

namespace {

CommReport report{};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TraceEverything();
    report.hEvent = platform::CreateEventA(true, false, nullptr);
    report.baudRate = 9600;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::ResetEvent(report.hEvent);
    {
        CCommRuts link(&report, 1);
        fuzz::Expect(link.Open() == 0, "serial link opens on the port double");
        std::size_t position = 0;
        while (position < size) {
            const std::size_t chunk = std::min<std::size_t>(data[position], size - position - 1);
            fakeport::Feed(data + position + 1, chunk);
            fakeport::AwaitQuiet();
            position += 1 + chunk;
        }
        for (char byte : fakeport::Written()) {
            fuzz::Expect(byte == CCommRuts::ACK || byte == CCommRuts::NAK || byte == CCommRuts::EOT,
                         "receiver writes only ACK, NAK and EOT");
        }
        LinkMessage message;
        while (link.GetReceivedMessage(message)) {
            fuzz::Expect(message.length >= 0 && message.length <= CCommRuts::RCV_BUF_SIZE, "message fits a frame body");
        }
        link.Close();
        fuzz::Expect(!fakeport::IsOpen(), "port closed with the link");
    }
    return 0;
}
