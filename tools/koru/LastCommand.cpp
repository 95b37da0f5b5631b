/*
 * Reports what became of the last command in the transaction journal, and warns after a session
 * when the journal was not written. RunLast takes the path from koru.ini, has the journal reader
 * fill one LastTransaction and hands it to either the JSON or the readable printer. The printers
 * and the exit status share one rule: when the last command is unreadable the outcome is unknown,
 * even if an earlier command in the journal has a result. ReportJournalWarning is independent of
 * that path and works from the journal's current status.
 */
#include "LastCommand.h"

#include <cstdio>
#include <string>

#include "CommandRunner.h"
#include "JsonLine.h"
#include "controller/TransactionJournal.h"
#include "platform/Profile.h"
#include "support/JournalRecord.h"

namespace {

constexpr int PATH_SIZE = 512;

// "method=Purchase amount1=12500 ..." without the members every record has.
std::string Members(const journal::Record& record) {
    std::string text;
    for (const journal::Field& field : record.fields) {
        if (field.key == "seq" || field.key == "time" || field.key == "type" || field.key == "command" ||
            field.key == "session" || field.key == "afterTorn") {
            continue;
        }
        // Tests the text built so far, not the field's position, so skipped fields in front leave
        // no leading space: seq=7, method=Purchase, amount1=12500 gives "method=Purchase
        // amount1=12500".
        if (!text.empty()) text += ' ';
        text += field.key + "=" + field.value;
    }
    return text;
}

// A journal without any command does not count as unknown, since there is nothing whose outcome
// could be missing.
bool OutcomeUnknown(const journal::LastTransaction& last) {
    return last.lastCommandUnreadable ||
           (last.haveCommand && last.outcome == journal::LastTransaction::Outcome::Unknown);
}

const char* OutcomeName(const journal::LastTransaction& last) {
    // Has to come first: the other members may then describe an earlier command than the damaged
    // one.
    if (last.lastCommandUnreadable) return "unknown";
    if (!last.haveCommand) return "none";
    switch (last.outcome) {
        case journal::LastTransaction::Outcome::Result: return "result";
        case journal::LastTransaction::Outcome::Error: return "error";
        default: return "unknown";
    }
}

// Joined by hand because the records are nested objects, while JsonLine builds flat ones. The path
// is quoted since it may hold quotes or backslashes; the outcome is one of four fixed words and
// needs no escaping.
void PrintJson(std::FILE* out, const std::string& path, const journal::LastTransaction& last) {
    std::string line = "{\"journal\":" + JsonLine::Quote(path) + ",\"outcome\":\"" + OutcomeName(last) + "\"";
    if (last.haveCommand) line += ",\"command\":" + journal::RecordJson(last.command);
    if (last.outcome == journal::LastTransaction::Outcome::Result) {
        line += ",\"result\":" + journal::RecordJson(last.outcomeRecord);
        line += std::string(",\"confirmed\":") + (last.confirmed ? "true" : "false");
    } else if (last.outcome == journal::LastTransaction::Outcome::Error) {
        line += ",\"error\":" + journal::RecordJson(last.outcomeRecord);
    } else if (last.failedAfterAcceptance) {
        // Reached only when the outcome is neither a result nor an error, so "failure" adds detail
        // to an outcome that stays unknown.
        line += ",\"failure\":" + journal::RecordJson(last.unknownRecord);
    }
    // Written only when true, unlike the two members after it, so a reader must take its absence
    // as false.
    if (last.lastCommandUnreadable) line += ",\"lastCommandUnreadable\":true";
    line += ",\"corruptLines\":" + std::to_string(last.corruptLines);
    line += std::string(",\"tornLastLine\":") + (last.tornLastLine ? "true" : "false") + "}\n";
    std::fputs(line.c_str(), out);
}

void PrintReadable(std::FILE* out, const std::string& path, const journal::LastTransaction& last) {
    if (last.lastCommandUnreadable) {
        // The damaged lines may hold a later command: naming the last one that reads could
        // name the wrong transaction.
        std::fprintf(out, "the last command in the journal %s cannot be read\n", path.c_str());
        std::fputs("outcome unknown: check the terminal\n", out);
        std::fprintf(out, "warning: %d damaged lines in the journal\n", last.corruptLines);
        return;
    }
    if (!last.haveCommand) {
        std::fprintf(out, "no command in the journal %s\n", path.c_str());
        return;
    }
    std::fprintf(out, "last command %lld at %s: %s\n", last.command.Number("seq"), last.command.Text("time").c_str(),
                 Members(last.command).c_str());
    const journal::Record& outcome = last.outcomeRecord;
    switch (last.outcome) {
        case journal::LastTransaction::Outcome::Result:
            std::fprintf(out, "result at %s (%s): %s\n", outcome.Text("time").c_str(),
                         last.confirmed ? "confirmed" : "not confirmed", Members(outcome).c_str());
            break;
        case journal::LastTransaction::Outcome::Error:
            std::fprintf(out, "error at %s: LastError %lld, %s\n", outcome.Text("time").c_str(),
                         outcome.Number("LastError"), outcome.Text("text").c_str());
            break;
        default:
            // The failure line does not replace the one below: the terminal already had the
            // command and may have carried it out, so the person is still told to check.
            if (last.failedAfterAcceptance) {
                std::fprintf(out, "failed at %s after the terminal had it: LastError %lld, %s\n",
                             last.unknownRecord.Text("time").c_str(), last.unknownRecord.Number("LastError"),
                             last.unknownRecord.Text("text").c_str());
            }
            std::fputs("outcome unknown: check the terminal\n", out);
            break;
    }
    // The unreadable case returned earlier with its own warning, so the count is printed once.
    if (last.corruptLines > 0) std::fprintf(out, "warning: %d damaged lines in the journal\n", last.corruptLines);
}

}  // namespace

int RunLast(const KoruArguments& args, std::FILE* out, std::FILE* err) {
    char path[PATH_SIZE] = {};
    platform::GetPrivateProfileStringA("KORU", "JournalFile", "", path, sizeof path, platform::KORU_INI_FILE);
    // The empty default makes a missing key and an empty value look alike; both stop here, before
    // the journal is read.
    if (path[0] == '\0') {
        std::fputs("koru last: no JournalFile in [KORU] of koru.ini\n", err);
        return CommandRunner::EXIT_ERROR;
    }
    journal::LastTransaction last;
    std::string error;
    if (!journal::ReadLastTransaction(path, last, error)) {
        std::fprintf(err, "koru last: cannot read the journal %s\n", error.c_str());
        return CommandRunner::EXIT_ERROR;
    }
    if (args.json) {
        PrintJson(out, path, last);
    } else {
        PrintReadable(out, path, last);
    }
    std::fflush(out);
    // Says whether the outcome is known, not whether the payment succeeded: a recorded error and a
    // journal without commands both give EXIT_OUTCOME.
    return OutcomeUnknown(last) ? CommandRunner::EXIT_NO_OUTCOME : CommandRunner::EXIT_OUTCOME;
}

void ReportJournalWarning(EventOutput& output) {
    // One snapshot serves both checks, and both warnings can appear. The first goes straight to
    // standard error in either output mode, the second through Note, which picks the stream by
    // mode.
    const JournalStatus status = JournalStatusNow();
    if (status.held) {
        std::fprintf(stderr, "koru: warning: the journal %s is held by %s; this run wrote nothing into it\n",
                     status.path.c_str(), status.holder.c_str());
    }
    if (status.failures == 0) return;
    output.Note("warning: the journal " + status.path + " could not be written (" + status.failure +
                "); the payment went on without it");
}
