/*
 * Matches the lines a report file receives against the lines that were announced for it. Expect
 * and Read meet in one table, where Find keeps a record per distinct text; Expect must come before
 * the Read that meets the line, or the line counts as unexpected. EndSession does a last Read,
 * settles what was found or lost, and empties the table, while the totals run on over sessions and
 * links.
 */
#include "SoakReportCheck.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

SoakReportCheck::SoakReportCheck() : m_lines(kMaxLines) {}

void SoakReportCheck::Start(const std::string& path) {
    m_path = path;
    m_offset = 0;
    m_used = 0;
}

// Texts are compared by their first 63 characters, so longer lines that differ only after that
// share one record. The table never grows, which keeps returned pointers valid.
SoakReportCheck::Line* SoakReportCheck::Find(const std::string& text, bool make) {
    char key[kLineSize] = {};
    std::memcpy(key, text.data(), std::min(text.size(), kLineSize - 1));
    for (std::size_t i = 0; i < m_used; ++i) {
        if (std::strcmp(m_lines[i].text, key) == 0) return &m_lines[i];
    }
    if (!make || m_used == kMaxLines) return nullptr;
    Line& line = m_lines[m_used++];
    std::memcpy(line.text, key, kLineSize);
    line.expected = false;
    line.written = 0;
    return &line;
}

void SoakReportCheck::Expect(const std::string& text) {
    Line* line = Find(text, true);
    if (line == nullptr || line->expected) return;
    line->expected = true;
    ++m_expectedCount;
}

SoakReportCheck::Findings SoakReportCheck::Read() {
    Findings findings;
    std::ifstream in(m_path, std::ios::binary);
    // A file not there yet is no finding; its expected lines turn up as lost at the session's end.
    if (!in) return findings;
    in.seekg(m_offset);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The component may be writing a line right now: its part waits for the next read.
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string content = text.substr(start, end - start);
        if (!content.empty() && content.back() == '\r') content.pop_back();
        if (content.empty()) continue;
        Line* line = Find(content, true);
        if (line == nullptr) {
            ++findings.unrecorded;
            continue;
        }
        if (++line->written > 1) {
            ++m_duplicatedCount;
            findings.duplicated.push_back(content);
        } else if (!line->expected) {
            ++m_unexpectedCount;
            findings.unexpected.push_back(content);
        }
    }
    // Moves past whole lines only: after "abc\nde" the offset grows by 4, and "de" is read again
    // once complete.
    m_offset += static_cast<long long>(start);
    return findings;
}

SoakReportCheck::Findings SoakReportCheck::EndSession() {
    Findings findings = Read();
    for (std::size_t i = 0; i < m_used; ++i) {
        const Line& line = m_lines[i];
        if (!line.expected) continue;
        if (line.written == 0) {
            ++m_lostCount;
            findings.lost.push_back(line.text);
        } else {
            ++m_foundCount;
        }
    }
    m_used = 0;
    return findings;
}
