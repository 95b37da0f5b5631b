// Throughput of the message codec beside memcpy of the same bytes, measured with Google
// Benchmark on the main thread; each figure is bytes per second.
#pragma once

#include <string>
#include <vector>

struct CodecFigure {
    std::string name;
    double bytesPerSecond = 0;
    double nsPerOperation = 0;
};

std::vector<CodecFigure> RunCodecBenchmarks(double minSeconds);
