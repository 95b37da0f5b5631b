// The reconciliation report file of one link's run, checked line by line: the lines each
// completed reconciliation must have written (they carry its STAN), and every line the
// file got, read as it grows. A line written twice, a line no completed reconciliation
// wrote (one the cash register was told had failed) and, at the end of a session, a line
// that never came are what the runner makes violations of. Main thread only; its records
// last one session (at most a session's reconciliations).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

class SoakReportCheck {
public:
    struct Findings {
        std::vector<std::string> unexpected;  // of no completed reconciliation
        std::vector<std::string> duplicated;  // written once more
        std::vector<std::string> lost;        // expected and not there (at a session's end)
    };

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
    std::string m_path;
    long long m_offset = 0;  // where the unread lines start: after the last whole line read
    std::set<std::string> m_expected;
    std::map<std::string, int> m_written;  // this session's lines, each with its count
    int m_expectedCount = 0;
    int m_foundCount = 0;
    int m_lostCount = 0;
    int m_duplicatedCount = 0;
    int m_unexpectedCount = 0;
};
