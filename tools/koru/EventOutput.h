// Writes what koru sees, one line per method call and per event in the order they happen,
// then the Done line: readable lines for a person, or with --json one JSON object per
// line for a program. Called on the main thread, from the runner and from inside the
// event sink's handlers; every line is flushed at once so a pipe sees it in time.
#pragma once

#include <cstdio>
#include <string>

#include "KoruEvent.h"

class Spinner;

class EventOutput {
public:
    // `spinner` may be null; it is wiped before every line.
    EventOutput(std::FILE* out, bool json, Spinner* spinner = nullptr);

    void Call(KoruPhase phase, const char* method, std::int32_t hresult, std::int32_t retVal);
    void Event(KoruPhase phase, const KoruEvent& event);
    void Done(const KoruDone& done);
    // A remark for a person (a time-out, where the log is): a readable line, or with
    // --json a line on standard error so that standard output stays JSON.
    void Note(const std::string& text);

private:
    void Write(const std::string& line);
    std::string Readable(KoruPhase phase, const KoruEvent& event) const;
    static std::string JsonEvent(KoruPhase phase, const KoruEvent& event);

    std::FILE* m_out;
    bool m_json;
    Spinner* m_spinner;
};

// The "phase" value of a line.
const char* PhaseName(KoruPhase phase);
