// Fuzz target: the masking of the serial frame trace. The first byte chooses where the line
// is cut into two reads, the rest is the line. Every output byte is the input byte or the
// mask character, and a line read in two parts never shows a byte that read whole is hidden.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "link/SerialTraceMask.h"
#include "support/CardDataMask.h"

namespace {

void ExpectInputOrMask(const std::uint8_t* in, const std::vector<unsigned char>& out, const char* what) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        fuzz::Expect(out[i] == in[i] || out[i] == CardDataMask::MASK_CHARACTER, what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t* line = data + 1;
    const int length = static_cast<int>(size - 1 < 8192 ? size - 1 : 8192);
    const int cut = data[0] % length;

    std::vector<unsigned char> whole(static_cast<std::size_t>(length));
    SerialTraceMask::MaskFrames(nullptr, 0, line, length, whole.data());
    ExpectInputOrMask(line, whole, "whole read: a byte changed into something other than the mask");

    std::vector<unsigned char> split(static_cast<std::size_t>(length));
    if (cut > 0) SerialTraceMask::MaskFrames(nullptr, 0, line, cut, split.data());
    SerialTraceMask::MaskFrames(line, cut, line + cut, length - cut, split.data() + cut);
    ExpectInputOrMask(line, split, "split read: a byte changed into something other than the mask");
    for (int i = 0; i < length; ++i) {
        if (whole[i] == CardDataMask::MASK_CHARACTER && line[i] != CardDataMask::MASK_CHARACTER) {
            fuzz::Expect(split[i] == CardDataMask::MASK_CHARACTER, "split read shows a byte the whole read hides");
        }
    }

    std::vector<unsigned char> message(static_cast<std::size_t>(length));
    SerialTraceMask::MaskMessage(line, length, message.data());
    ExpectInputOrMask(line, message, "message: a byte changed into something other than the mask");
    return 0;
}
