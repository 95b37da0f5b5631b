// Writes what koru sees, one line per method call and per event in the order they happen,
// then the Done line: readable lines for a person, or with --json one JSON object per
// line for a program. Card data is masked in both unless --show-card-data asked for it as
// the control reports it. Called on the main thread, from the runner and from inside the
// event sink's handlers; every line is flushed at once so a pipe sees it in time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "KoruEvent.h"

class Spinner;

class EventOutput {
public:
    // `spinner` may be null; it is wiped before every line.
    EventOutput(std::FILE* out, bool json, Spinner* spinner = nullptr, bool showCardData = false);

    // A method call and its answer. `lastError` (the LastError property after the call)
    // is shown when the call was refused. `step` (0: none) is the session line it
    // belongs to.
    void Call(KoruPhase phase, const char* method, std::int32_t hresult, std::int32_t retVal,
              std::int32_t lastError = 0, int step = 0);
    void Event(KoruPhase phase, const KoruEvent& event, int step = 0);
    // The end of a session line's command: "result", "error", "timeout" or "refused".
    void End(int step, const char* end);
    // The readable heading of a session line (the line as read); nothing with --json.
    void Step(int step, const std::string& line);
    // What the control will do with an argument (a cut, a refusal): a readable line, or
    // with --json a line on standard error, since the JSON lines carry only what the
    // control reported.
    void Warning(const std::string& text);
    void Done(const KoruDone& done);
    // A remark for a person (a time-out, where the log is): a readable line, or with
    // --json a line on standard error so that standard output stays JSON.
    void Note(const std::string& text);

private:
    void Write(const std::string& line);
    std::string Readable(KoruPhase phase, const KoruEvent& event) const;
    std::string JsonEvent(KoruPhase phase, const KoruEvent& event, int step) const;
    // A text of the terminal (display, receipt, send data) as it may be shown.
    std::string FreeText(const std::string& text) const;

    std::FILE* m_out;
    bool m_json;
    Spinner* m_spinner;
    bool m_showCardData;
};

// The "phase" value of a line.
const char* PhaseName(KoruPhase phase);

// "the terminal did not acknowledge a frame after 4 tries (check cable, port, BaudRate)"
// for a code, "" for 0.
std::string LastErrorText(std::int32_t code);
