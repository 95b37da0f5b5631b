/*
 * Times message encoding, decoding and card masking, with a plain memcpy as the yardstick. Each
 * timed function prepares its input before the loop, repeats one operation inside it and reports
 * the bytes handled, from which the library derives a rate. RunCodecBenchmarks registers them
 * under readable labels, and Collector gathers the finished runs as CodecFigure values instead of
 * printing them. The labels matter beyond display, since the table in main finds its reference by
 * the prefix "memcpy".
 */
#include "CodecBenchmarks.h"

#include <benchmark/benchmark.h>

#include <cstring>

#include "messages/EcrLocalModeMessage.h"
#include "messages/EcrTransferAmountMessage.h"
#include "link/SerialTraceMask.h"
#include "sim/FrameCodec.h"
#include "support/CardDataMask.h"

namespace {

const std::string kLocalMode = "D 003************1234;20261222101500;1;042;123456789012;0001;00000004200;;";
// A receipt line with a card number in it, and a trace line of the length most lines have.
const std::string kReceipt = "B   KORT 3718460927539166  TERM 00042   KJOP NOK 42,00 REF 123456789012 GODKJENT";
const std::string kTraceLine =
    " CCommRuts::ProcessDataReceived_QVT() from ITU  type=5 length=92 string=<10><02>B   KORT 3718460927539166 "
    "TERM 00042 KJOP NOK 42,00 REF 123456789012 GODKJENT<10><03>x";

// The copy has no bounds check, so the sample text must fit in data. The rest of the record stays
// zero.
LinkMessage LocalModeRecord() {
    LinkMessage m{};
    m.length = static_cast<std::int32_t>(kLocalMode.size());
    std::memcpy(m.data, kLocalMode.data(), kLocalMode.size());
    return m;
}

GuiTransferAmountPayload Transfer() {
    GuiTransferAmountPayload p{};
    p.type1 = 0x30;
    p.amount1 = 4200;
    p.type2 = 0x30;
    p.type3 = 0x30;
    // Copies four characters without a terminator; whatever follows them in the field is zero from
    // the initialiser above.
    std::memcpy(p.OperID, "0001", 4);
    return p;
}

void Memcpy(benchmark::State& state) {
    const LinkMessage source = LocalModeRecord();
    LinkMessage target{};
    for (auto _ : state) {
        std::memcpy(target.data, source.data, static_cast<std::size_t>(source.length));
        target.length = source.length;
        // These two calls keep the optimiser from dropping a copy whose result nobody reads.
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * source.length);
}

void EncodeTransferAmount(benchmark::State& state) {
    const GuiTransferAmountPayload payload = Transfer();
    LinkMessage out{};
    for (auto _ : state) {
        // The message is built anew in each round, so its construction is part of the measured
        // cost.
        EcrTransferAmountMessage message(payload);
        message.GetByteArray(out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    // The length is read after the loop because GetByteArray sets it.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * out.length);
}

void DecodeLocalMode(benchmark::State& state) {
    const LinkMessage record = LocalModeRecord();
    for (auto _ : state) {
        EcrLocalModeMessage message(record);
        benchmark::DoNotOptimize(message.IsValid());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * record.length);
}

// Encoding happens once, outside the timing. The rate counts the bytes of the whole frame, so it
// includes the framing around the message, and out is as long as the frame because the masked copy
// goes there.
void MaskFrame(benchmark::State& state, const std::string& message) {
    const std::string frame = sim::FrameCodec::Encode(message);
    std::string out(frame.size(), '\0');
    for (auto _ : state) {
        SerialTraceMask::MaskFrames(nullptr, 0, reinterpret_cast<const unsigned char*>(frame.data()),
                                    static_cast<int>(frame.size()), reinterpret_cast<unsigned char*>(out.data()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void MaskLocalModeFrame(benchmark::State& state) { MaskFrame(state, kLocalMode); }

void MaskReceiptFrame(benchmark::State& state) { MaskFrame(state, kReceipt); }

// What the logger adds to every line it writes.
void MaskTraceLine(benchmark::State& state) {
    std::string line = kTraceLine;
    for (auto _ : state) {
        // Masking works in place, so each round restores the original text first; otherwise later
        // rounds would scan a line that is already masked. The figure therefore includes this
        // copy.
        std::memcpy(line.data(), kTraceLine.data(), kTraceLine.size());
        CardDataMask::MaskCardNumbers(line.data(), static_cast<int>(line.size()));
        benchmark::DoNotOptimize(line.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

class Collector : public benchmark::BenchmarkReporter {
public:
    // Returning false here would make the library skip the benchmarks.
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            CodecFigure figure;
            figure.name = run.benchmark_name();
            // The library appends settings to the name after a slash, for example
            // "/min_time:0.300". Cutting at the first slash gives the label back, so a label must
            // not contain one.
            figure.name = figure.name.substr(0, figure.name.find('/'));
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end()) figure.bytesPerSecond = rate->second.value;
            // The value is in the run's time unit, which is nanoseconds unless a benchmark asks
            // for another.
            figure.nsPerOperation = run.GetAdjustedRealTime();
            figures.push_back(figure);
        }
    }
    std::vector<CodecFigure> figures;
};

}  // namespace

// Registration is global to the process, so a second call would register and run the whole set
// again.
std::vector<CodecFigure> RunCodecBenchmarks(double minSeconds) {
    benchmark::RegisterBenchmark("memcpy of a local mode message", Memcpy)->MinTime(minSeconds);
    benchmark::RegisterBenchmark("encode transfer amount (Q)", EncodeTransferAmount)->MinTime(minSeconds);
    benchmark::RegisterBenchmark("decode local mode (D)", DecodeLocalMode)->MinTime(minSeconds);
    benchmark::RegisterBenchmark("card data mask of a D frame", MaskLocalModeFrame)->MinTime(minSeconds);
    benchmark::RegisterBenchmark("card data mask of a B frame", MaskReceiptFrame)->MinTime(minSeconds);
    benchmark::RegisterBenchmark("digit rule over a trace line", MaskTraceLine)->MinTime(minSeconds);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    return collector.figures;
}
