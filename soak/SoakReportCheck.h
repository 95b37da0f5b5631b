// The reconciliation report file of one link's run, checked line by line: the lines each
// completed reconciliation must have written (they carry its STAN), and every line the
// file got, read as it grows. A line written twice, a line no completed reconciliation
// wrote (one the cash register was told had failed) and, at the end of a session, a line
// that never came are what the runner makes violations of. Main thread only. Its records
// last one session and are taken once, at a size of their own, so that they take no more
// memory as the run goes on and the soak's memory figures are the component's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class SoakReportCheck {
public:
    // Lines a session may have: its reconciliations' lines, as many again from failed ones.
    static constexpr std::size_t kMaxLines = 1024;
    // Longer lines are kept cut; no reconciliation's line is that long.
    static constexpr std::size_t kLineSize = 64;

    struct Findings {
        std::vector<std::string> unexpected;  // of no completed reconciliation
        std::vector<std::string> duplicated;  // written once more
        std::vector<std::string> lost;        // expected and not there (at a session's end)
        int unrecorded = 0;                   // lines beyond kMaxLines, not checked
    };

    SoakReportCheck();

    // A link's run begins: the file at `path` starts empty.
    void Start(const std::string& path);
    // A line a completed reconciliation of this session must have written.
    void Expect(const std::string& line);
    // Reads the whole lines written since the last read.
    Findings Read();
    // Reads the rest and ends the session: the expected lines that never came as well.
    Findings EndSession();

    int Expected() const { return m_expectedCount; }
    int Found() const { return m_foundCount; }
    int Lost() const { return m_lostCount; }
    int Duplicated() const { return m_duplicatedCount; }
    int Unexpected() const { return m_unexpectedCount; }

private:
    struct Line {
        char text[kLineSize];
        bool expected;
        int written;
    };
    // The session's record of `text`, made when `make` is set and there is room; null else.
    Line* Find(const std::string& text, bool make);

    std::string m_path;
    long long m_offset = 0;     // where the unread lines start: after the last whole line read
    std::vector<Line> m_lines;  // the session's lines, expected or written; m_used of them
    std::size_t m_used = 0;
    int m_expectedCount = 0;
    int m_foundCount = 0;
    int m_lostCount = 0;
    int m_duplicatedCount = 0;
    int m_unexpectedCount = 0;
};
