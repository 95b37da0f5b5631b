/*
 * Turns the last command found in a journal file, with its outcome, into a single malloc block,
 * and works out the state of the journal that the control's settings name. ReadLastTransaction
 * goes from folder to koru.ini to journal path, then fills a koru_transaction head with the
 * numbers while a Block gathers the texts; the two are joined only at the end, when the total size
 * is known. JournalHealthNow takes a separate path: it starts from the setting alone and adds the
 * process's journal status where that applies.
 */
#include "capi/JournalView.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "controller/TransactionJournal.h"
#include "platform/Profile.h"
#include "platform/com/BstrText.h"
#include "support/JournalRecord.h"

namespace capi {
namespace {

// Both readers of JournalFile use this size, terminator included, so the same setting gives both
// the same value.
constexpr int PATH_SIZE = 512;

// The journal's texts are the terminal's single bytes, which the control reads as ANSI.
std::string Utf8(const std::string& bytes) {
    // The length is passed along, so it comes from the string and not from a terminator. The BSTR
    // between the two conversions is owned here and freed before returning.
    platform::BSTR text = platform::AnsiToBstr(bytes.data(), static_cast<int>(bytes.size()));
    std::string utf8 = platform::BstrToUtf8(text);
    platform::SysFreeString(text);
    return utf8;
}

// Narrows to the 32 bits of the C fields. The sequence and session numbers do not pass through
// here and keep the width that Number gives.
int32_t Int(const journal::Record& record, const char* key) {
    return static_cast<int32_t>(record.Number(key));
}

// Collects the texts of a koru_transaction, then lays them out behind it in one block, so
// that koru_free releases everything at once.
class Block {
public:
    // The target is remembered as a pointer to member because the address of the block does not
    // exist until Finish allocates it.
    void Text(const char* koru_transaction::*member, const std::string& text) {
        m_texts.push_back({member, nullptr, text});
    }
    void Text(const char* koru_result::*member, const std::string& text) {
        m_texts.push_back({nullptr, member, text});
    }
    // Sizes the block first, then copies: the texts "ab" and "" take 3 + 1 bytes behind the
    // struct. A field that was given no text keeps the pointer it has in `head`. Returns null when
    // malloc fails.
    koru_transaction* Finish(const koru_transaction& head) const {
        std::size_t size = sizeof head;
        for (const Entry& entry : m_texts) size += entry.text.size() + 1;
        auto* block = static_cast<char*>(std::malloc(size));
        if (block == nullptr) return nullptr;
        // The struct sits at the very start of the block, so the pointer handed out is the one
        // free() needs. The texts are plain chars and can follow without padding.
        auto* last = new (block) koru_transaction(head);
        char* next = block + sizeof head;
        for (const Entry& entry : m_texts) {
            std::memcpy(next, entry.text.c_str(), entry.text.size() + 1);
            if (entry.member != nullptr) {
                last->*entry.member = next;
            } else {
                last->result.*entry.resultMember = next;
            }
            next += entry.text.size() + 1;
        }
        return last;
    }

private:
    // Exactly one of the two member pointers is set; Finish tells by it whether the text belongs
    // to the transaction or to its nested result.
    struct Entry {
        const char* koru_transaction::*member;
        const char* koru_result::*resultMember;
        std::string text;
    };
    std::vector<Entry> m_texts;
};

// A null or empty name means the working folder. The error_code overloads keep a failed lookup
// from throwing; the name then goes back as it was given, or empty for null.
std::string AbsoluteFolder(const char* settingsDir) {
    std::error_code error;
    const std::filesystem::path folder =
        settingsDir == nullptr || settingsDir[0] == '\0' ? std::filesystem::current_path(error)
                                                         : std::filesystem::absolute(settingsDir, error);
    return error ? std::string(settingsDir != nullptr ? settingsDir : "") : folder.string();
}

std::string JournalSetting(const std::string& iniFile) {
    char path[PATH_SIZE] = {};
    platform::GetPrivateProfileStringA("KORU", "JournalFile", "", path, sizeof path, iniFile.c_str());
    return path;
}

void FillCommand(const journal::LastTransaction& found, koru_transaction& head, Block& block) {
    const journal::Record& command = found.command;
    head.seq = command.Number("seq");
    head.type1 = Int(command, "type1");
    head.amount1 = Int(command, "amount1");
    head.type2 = Int(command, "type2");
    head.amount2 = Int(command, "amount2");
    head.type3 = Int(command, "type3");
    head.amount3 = Int(command, "amount3");
    block.Text(&koru_transaction::time, command.Text("time"));
    block.Text(&koru_transaction::method, command.Text("method"));
    block.Text(&koru_transaction::operator_id, Utf8(command.Text("operId")));
    // The two kinds of code share one field: admCode is taken if the record has it, otherwise
    // iCode.
    block.Text(&koru_transaction::code, Utf8(command.Find("admCode") ? command.Text("admCode") : command.Text("iCode")));
}

// Called only when the outcome is known, so whatever is not an Error is filled in as a result. An
// error returns early and leaves the result's numbers zero and its texts empty.
void FillOutcome(const journal::LastTransaction& found, koru_transaction& head, Block& block) {
    const journal::Record& outcome = found.outcomeRecord;
    block.Text(&koru_transaction::outcome_time, outcome.Text("time"));
    if (found.outcome == journal::LastTransaction::Outcome::Error) {
        head.outcome = KORU_OUTCOME_ERROR;
        head.error_code = Int(outcome, "LastError");
        block.Text(&koru_transaction::error_text, Utf8(outcome.Text("text")));
        return;
    }
    head.outcome = KORU_OUTCOME_RESULT;
    head.confirmed = found.confirmed ? 1 : 0;
    koru_result& result = head.result;
    result.local_mode_result = Int(outcome, "LocalModeResult");
    result.local_mode_issuer = Int(outcome, "LocalModeIssuer");
    const std::string acc = outcome.Text("ResultAcc");
    // Only the first byte counts, taken as unsigned so that 0xE9 gives 233 and not -23; an empty
    // text gives 0.
    result.result_acc = acc.empty() ? 0 : static_cast<unsigned char>(acc[0]);
    result.verification_method = Int(outcome, "VerificationMethod");
    result.total_amount = Int(outcome, "TotalAmount");
    result.backup_solution = outcome.Text("BackupSolution") == "true" ? 1 : 0;
    block.Text(&koru_result::card_data, Utf8(outcome.Text("CardData")));
    block.Text(&koru_result::timestamp, Utf8(outcome.Text("Timestamp")));
    block.Text(&koru_result::session_number, std::to_string(outcome.Number("SessionNumber")));
    block.Text(&koru_result::stan_auth, Utf8(outcome.Text("StanAuth")));
}

}  // namespace

// `*last` is null on every failure once `last` itself is given. A journal that holds no command is
// no failure: it gives KORU_OK with KORU_OUTCOME_NONE.
koru_status ReadLastTransaction(const char* settingsDir, koru_transaction** last) {
    if (last == nullptr) return KORU_INVALID_ARGUMENT;
    *last = nullptr;
    // The folder is made absolute first: the profile functions would otherwise take a
    // relative name from the control's settings folder, not the caller's.
    const std::string folder = AbsoluteFolder(settingsDir);
    const std::string setting = JournalSetting(platform::ResolvePath(folder, "koru.ini"));
    if (setting.empty()) return KORU_NO_JOURNAL;
    const std::string path = platform::ResolvePath(folder, setting.c_str());
    journal::LastTransaction found;
    std::string error;
    if (!journal::ReadLastTransaction(path.c_str(), found, error)) return KORU_READ_FAILED;

    koru_transaction head{};
    Block block;
    static const char* const empty = "";
    // Fields that get no text below point at this literal, so a caller can read them without a
    // null check. It lies outside the block and outlives it.
    for (const char* koru_transaction::*member :
         {&koru_transaction::journal, &koru_transaction::time, &koru_transaction::method,
          &koru_transaction::operator_id, &koru_transaction::code, &koru_transaction::outcome_time,
          &koru_transaction::error_text}) {
        head.*member = empty;
    }
    for (const char* koru_result::*member : {&koru_result::card_data, &koru_result::timestamp,
                                             &koru_result::session_number, &koru_result::stan_auth,
                                             &koru_result::local_mode_result_data}) {
        head.result.*member = empty;
    }
    block.Text(&koru_transaction::journal, path);
    // A last command that could not be read counts as unknown, not as none, so the caller is not
    // told that nothing was started. FillOutcome replaces the value when the outcome is known.
    head.outcome = found.haveCommand || found.lastCommandUnreadable ? KORU_OUTCOME_UNKNOWN : KORU_OUTCOME_NONE;
    if (found.haveCommand) FillCommand(found, head, block);
    if (found.haveCommand && found.outcome != journal::LastTransaction::Outcome::Unknown) {
        FillOutcome(found, head, block);
    } else if (found.haveCommand && found.failedAfterAcceptance) {
        // The outcome stays unknown here; the failure's time, code and text are given only to
        // explain why.
        const journal::Record& failure = found.unknownRecord;
        block.Text(&koru_transaction::outcome_time, failure.Text("time"));
        head.error_code = Int(failure, "LastError");
        block.Text(&koru_transaction::error_text, Utf8(failure.Text("text")));
    }
    // Set even when no command was found, and before Finish, which copies `head` as it is at that
    // moment.
    head.corrupt_lines = found.corruptLines;
    head.torn_last_line = found.tornLastLine ? 1 : 0;
    *last = block.Finish(head);
    return *last != nullptr ? KORU_OK : KORU_NO_MEMORY;
}

JournalHealth JournalHealthNow(bool opened) {
    JournalHealth health;
    char setting[PATH_SIZE] = {};
    platform::GetPrivateProfileStringA("KORU", "JournalFile", "", setting, sizeof setting, platform::KORU_INI_FILE);
    if (setting[0] == '\0') return health;
    health.path = platform::SettingsPath(setting);
    health.state = KORU_JOURNAL_OK;
    const JournalStatus status = JournalStatusNow();
    // The status is the process's: it speaks for this control's journal only once a session
    // of this control has taken the journal on.
    if (!opened || !status.on || status.path != health.path) return health;
    health.failures = status.failures;
    health.failure = status.failures > 0 ? status.failure : std::string();
    if (status.failing) health.state = KORU_JOURNAL_FAILING;
    // Tested after `failing`, so a held journal is reported as held even if writes failed too; the
    // holder then replaces the failure text, while the count stays.
    if (status.held) {
        health.state = KORU_JOURNAL_HELD;
        health.failure = "held by " + status.holder;
    }
    return health;
}

}  // namespace capi
