#include "SoakReportCheck.h"

#include <fstream>
#include <iterator>

void SoakReportCheck::Start(const std::string& path) {
    m_path = path;
    m_offset = 0;
    m_expected.clear();
    m_written.clear();
}

void SoakReportCheck::Expect(const std::string& line) {
    if (m_expected.insert(line).second) ++m_expectedCount;
}

SoakReportCheck::Findings SoakReportCheck::Read() {
    Findings findings;
    std::ifstream in(m_path, std::ios::binary);
    if (!in) return findings;
    in.seekg(m_offset);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The component may be writing a line right now: its part waits for the next read.
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const int count = ++m_written[line];
        if (count > 1) {
            ++m_duplicatedCount;
            findings.duplicated.push_back(line);
        } else if (m_expected.count(line) == 0) {
            ++m_unexpectedCount;
            findings.unexpected.push_back(line);
        }
    }
    m_offset += static_cast<long long>(start);
    return findings;
}

SoakReportCheck::Findings SoakReportCheck::EndSession() {
    Findings findings = Read();
    for (const std::string& line : m_expected) {
        if (m_written.count(line) == 0) {
            ++m_lostCount;
            findings.lost.push_back(line);
        } else {
            ++m_foundCount;
        }
    }
    m_expected.clear();
    m_written.clear();
    return findings;
}
