/*
 * Writes what happens in a run as one JSON object per line or as labelled text for a person. The
 * public methods choose the form, build the text and hand it to Write, the one place that prints
 * to m_out. In JSON form notes and warnings go to stderr and the echo of a session line is
 * dropped, so m_out carries nothing but JSON. Unless card data was asked for, free text and the
 * card fields are masked before they are formatted.
 */
#include "EventOutput.h"

#include "JsonLine.h"
#include "Spinner.h"
#include "TextForm.h"
#include "support/ErrorCodes.h"

namespace {

// Its nine blanks are also the width of the label column, so the further lines of a block start
// below the text of the first.
const char INDENT[] = "         ";

// Pads the label to the column: "call" gets five blanks. resize would also cut a label longer than
// nine characters, so new labels have to be shorter than that to keep a gap.
std::string Label(const char* label, const std::string& rest) {
    std::string line = label;
    line.resize(sizeof INDENT - 1, ' ');
    return line + rest;
}

const char* EventName(KoruEvent::Kind kind) {
    switch (kind) {
        case KoruEvent::Kind::DisplayText: return "OnDisplayText";
        case KoruEvent::Kind::PrinterText: return "OnPrinterText";
        case KoruEvent::Kind::Error: return "OnError";
        case KoruEvent::Kind::SendDataReceived: return "OnSendDataReceived";
        case KoruEvent::Kind::RcvB2B: return "OnRcvB2B";
        case KoruEvent::Kind::LocalMode: return "OnLocalMode";
    }
    return "?";
}

// "LastError 2009: the terminal did not ..." or "LastError 0".
std::string ReadableLastError(std::int32_t code) {
    std::string text = "LastError " + std::to_string(code);
    if (code != 0) text += ": " + LastErrorText(code);
    return text;
}

// Begins the JSON lines for calls, events and step ends. Without a session the step is 0 and the
// key is left out, not written as 0.
JsonLine Start(KoruPhase phase, int step) {
    JsonLine line;
    line.Add("phase", PhaseName(phase));
    if (step > 0) line.Add("step", step);
    return line;
}

}  // namespace

const char* PhaseName(KoruPhase phase) {
    switch (phase) {
        case KoruPhase::Open: return "open";
        case KoruPhase::Command: return "command";
        case KoruPhase::Close: return "close";
    }
    return "?";
}

// Code 0 means no error and gives an empty text without asking ErrorCodeText.
std::string LastErrorText(std::int32_t code) { return code == 0 ? "" : ErrorCodeText(code); }

// The stream and the spinner are kept as plain pointers and have to outlive this object; the
// spinner may be null.
EventOutput::EventOutput(std::FILE* out, bool json, Spinner* spinner, bool showCardData)
    : m_out(out), m_json(json), m_spinner(spinner), m_showCardData(showCardData) {}

// Hides the spinner first so that its text does not mix with the line. The flush lets a reader on
// a pipe see each event while the command is still waiting. `line` may hold several lines, as a
// receipt does.
void EventOutput::Write(const std::string& line) {
    if (m_spinner != nullptr) m_spinner->Hide();
    std::fputs(line.c_str(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

// For running text in which a card number may turn up anywhere; CardData and LocalModeResultData
// have maskers of their own.
std::string EventOutput::FreeText(const std::string& text) const {
    return m_showCardData ? text : MaskCardNumbers(text);
}

// RetVal alone decides: 1 is accepted, anything else refused. A non-zero HRESULT with RetVal 1
// still reads "accepted", but with both numbers behind it. LastError is used only for a refusal,
// so callers may pass 0 otherwise.
void EventOutput::Call(KoruPhase phase, const char* method, std::int32_t hresult, std::int32_t retVal,
                       std::int32_t lastError, int step) {
    const bool refused = retVal != 1;
    if (m_json) {
        JsonLine line = Start(phase, step);
        line.Add("call", method).Add("RetVal", retVal).Add("HRESULT", hresult);
        if (refused) line.Add("LastError", lastError).Add("LastErrorText", LastErrorText(lastError));
        Write(line.Text());
        return;
    }
    std::string verdict = refused ? "refused" : "accepted";
    if (hresult != 0 || refused) {
        // The longest detail, with RetVal -2147483648, takes 41 characters and the terminating
        // null, so 64 bytes are enough.
        char detail[64];
        std::snprintf(detail, sizeof detail, " (RetVal %d, HRESULT 0x%08X)", retVal, static_cast<unsigned>(hresult));
        verdict += detail;
    }
    if (refused) verdict += ", " + ReadableLastError(lastError);
    Write(Label("call", std::string(method) + ": " + verdict));
}

// Passes the texts to JsonLine without Printable, which is for the readable form.
// OnSendDataReceived and OnRcvB2B share the key ReceivedSendData; the event name tells them apart.
std::string EventOutput::JsonEvent(KoruPhase phase, const KoruEvent& event, int step) const {
    JsonLine line = Start(phase, step);
    line.Add("event", EventName(event.kind));
    switch (event.kind) {
        case KoruEvent::Kind::DisplayText: line.Add("DisplayText", FreeText(event.text)); break;
        case KoruEvent::Kind::PrinterText: line.Add("PrintText", FreeText(event.text)); break;
        case KoruEvent::Kind::Error:
            line.Add("LastError", event.lastError).Add("LastErrorText", LastErrorText(event.lastError));
            break;
        case KoruEvent::Kind::SendDataReceived:
        case KoruEvent::Kind::RcvB2B: line.Add("ReceivedSendData", FreeText(event.text)); break;
        case KoruEvent::Kind::LocalMode:
            // These keys are written even when zero or empty, so a program reading them finds the
            // same set for each OnLocalMode. The readable form drops empty ones.
            line.Add("Result", event.result)
                .Add("IssuerID", event.issuerId)
                .Add("LocalModeResult", event.localModeResult)
                .Add("LocalModeIssuer", event.localModeIssuer)
                .Add("ResultAcc", event.resultAcc)
                .Add("CardData", m_showCardData ? event.cardData : MaskCardData(event.cardData))
                .Add("Timestamp", event.timestamp)
                .Add("VerificationMethod", event.verificationMethod)
                .Add("SessionNumber", FreeText(event.sessionNumber))
                .Add("StanAuth", FreeText(event.stanAuth))
                .Add("TotalAmount", event.totalAmount)
                .Add("BackupSolution", event.backupSolution)
                .Add("LocalModeResultData", m_showCardData ? event.localModeResultData
                                                           : MaskLocalModeResultData(event.localModeResultData));
            break;
    }
    return line.Text();
}

// Gives one line for most kinds, a block for a receipt, and up to two lines for the result of a
// command.
std::string EventOutput::Readable(KoruPhase phase, const KoruEvent& event) const {
    switch (event.kind) {
        case KoruEvent::Kind::DisplayText: return Label("display", Printable(FreeText(event.text)));
        case KoruEvent::Kind::PrinterText: {
            // Masked as a whole before it is split into lines. The check for an empty list guards
            // lines[0] below.
            const std::vector<std::string> lines = ReceiptLines(FreeText(event.text));
            if (lines.empty()) return Label("receipt", "(empty)");
            std::string block = Label("receipt", lines[0]);
            for (std::size_t i = 1; i < lines.size(); ++i) block += "\n" + std::string(INDENT) + lines[i];
            return block;
        }
        case KoruEvent::Kind::Error:
            return "error " + std::to_string(event.lastError) + ": " + LastErrorText(event.lastError);
        case KoruEvent::Kind::SendDataReceived: return Label("data", Printable(FreeText(event.text)));
        case KoruEvent::Kind::RcvB2B: return Label("b2b", Printable(FreeText(event.text)));
        case KoruEvent::Kind::LocalMode: break;
    }
    // In the open phase OnLocalMode speaks of the session and not of a payment, so only `active`
    // is looked at.
    if (phase == KoruPhase::Open) {
        return Label("result", event.active == 1 ? "terminal ready, session open" : "open failed, session closed");
    }
    // The word is taken from localModeResult, while the number in brackets is `result`; the two
    // are separate values of the event.
    std::string first = std::string(ResultWord(event.localModeResult)) + " (Result " + std::to_string(event.result) +
                        ", issuer " + std::to_string(event.issuerId) + ")";
    if (!event.cardData.empty()) {
        // The mask sees the data as the control reported it; Printable then works on the masked
        // copy.
        first += "  card " + Printable(m_showCardData ? event.cardData : MaskCardData(event.cardData));
    }
    if (event.totalAmount != 0) first += "  amount " + std::to_string(event.totalAmount);
    std::string second;
    // Joins the parts with two blanks and puts none before the first, so any of them can be
    // absent. With nothing to add, `second` stays empty and the result is a single line.
    auto add = [&second](const std::string& part) { second += (second.empty() ? "" : "  ") + part; };
    if (!event.timestamp.empty()) add("time " + FormatTimestamp(event.timestamp));
    if (!event.sessionNumber.empty()) add("session " + Printable(FreeText(event.sessionNumber)));
    if (!event.stanAuth.empty()) add("STAN/auth " + Printable(FreeText(event.stanAuth)));
    if (event.verificationMethod != 0) add("verification " + std::to_string(event.verificationMethod));
    if (event.backupSolution != 0) add("backup solution");
    std::string block = Label("result", first);
    if (!second.empty()) block += "\n" + std::string(INDENT) + second;
    return block;
}

// The step number appears only in the JSON form; readable output relies on the lines that Step and
// End write around a command.
void EventOutput::Event(KoruPhase phase, const KoruEvent& event, int step) {
    Write(m_json ? JsonEvent(phase, event, step) : Readable(phase, event));
}

void EventOutput::End(int step, const char* end) {
    if (m_json) {
        Write(Start(KoruPhase::Command, step).Add("end", end).Text());
        return;
    }
    Write(Label("end", "step " + std::to_string(step) + ": " + end));
}

// Echoes the line as typed, masked like other text since a command may contain card data. JSON
// needs no echo because its lines carry the step number.
void EventOutput::Step(int step, const std::string& line) {
    if (m_json) return;
    Write(Label("step", std::to_string(step) + ": " + Printable(FreeText(line))));
}

void EventOutput::Warning(const std::string& text) {
    if (m_json) {
        std::fprintf(stderr, "koru: warning: %s\n", text.c_str());
        return;
    }
    Write(Label("warning", text));
}

// The JSON form writes every field of the summary, while the readable one leaves out empty texts:
// with no terminal data it is just "exit 0, LastError 0" after the label.
void EventOutput::Done(const KoruDone& done) {
    if (m_json) {
        Write(JsonLine()
                  .Add("phase", PhaseName(KoruPhase::Close))
                  .Add("event", "Done")
                  .Add("exit", done.exit)
                  .Add("LastError", done.lastError)
                  .Add("LastErrorText", LastErrorText(done.lastError))
                  .Add("Active", done.active)
                  .Add("LocalMode", done.localMode)
                  .Add("TerminalID", done.terminalId)
                  .Add("Site", done.site)
                  .Add("Term_sw_version", done.termSwVersion)
                  .Text());
        return;
    }
    std::string line = "exit " + std::to_string(done.exit) + ", " + ReadableLastError(done.lastError);
    if (!done.terminalId.empty()) line += ", terminal " + Printable(done.terminalId);
    if (!done.site.empty()) line += ", site " + Printable(done.site);
    if (!done.termSwVersion.empty()) line += ", software " + Printable(done.termSwVersion);
    Write(Label("done", line));
}

// On stderr in JSON form, because a plain sentence among the JSON lines would break a program that
// parses them.
void EventOutput::Note(const std::string& text) {
    if (m_json) {
        std::fprintf(stderr, "koru: %s\n", text.c_str());
        return;
    }
    Write(Label("note", text));
}
