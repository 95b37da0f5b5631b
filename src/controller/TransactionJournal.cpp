#include "controller/TransactionJournal.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "messages/LocalModeResultView.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Process.h"
#include "platform/PrivateFile.h"
#include "platform/Profile.h"
#include "support/ErrorCodes.h"
#include "support/JournalRecord.h"
#include "support/Logger.h"

namespace {

constexpr int JOURNAL_PATH_SIZE = 512;
constexpr int MAX_KIB_LIMIT = 1024 * 1024;

// Guards g_status, which exists once for the process and not per journal. Readers get a copy made
// under the lock, so they never see a half-updated path or failure text.
std::mutex g_statusLock;
JournalStatus g_status;

void PublishStatus(const JournalStatus& status) {
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_status = status;
}

// The method whose fixed type the transfer carries; any other type is TransferAmount's own.
const char* TransferMethod(std::int32_t type1) {
    // Only the low byte decides: 0x130 is read as '0' and gives Purchase. '6' has no case and
    // falls to the default.
    switch (type1 & 0xFF) {
        case '0': return "Purchase";
        case '1': return "Return";
        case '2': return "Reversal";
        case '3': return "Cashback";
        case '4': return "Authorisation";
        case '5': return "Capture";
        case '7': return "AddTips";
        case '8': return "Deposit";
        case '9': return "Withdraw";
        default: return "TransferAmount";
    }
}

// Stops at the first NUL or at the field's size, so a field filled to its last byte without a
// terminator is not read past its end.
std::string Bounded(const char* text, std::size_t size) {
    std::size_t length = 0;
    while (length < size && text[length] != '\0') ++length;
    return std::string(text, length);
}

// Sixteen hexadecimal digits, different for every session of every process.
std::string NewSessionId() {
    std::random_device entropy;
    const std::uint64_t value = (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

void AddResultFields(journal::RecordBuilder& record, const LocalModeResult& result) {
    record.AddNumber("LocalModeResult", LocalModeResultView::ResultCode(result));
    record.AddText("ResultAcc", std::string(1, result.ResultAcc));
    record.AddNumber("LocalModeIssuer", LocalModeResultView::Issuer(result));
    const std::string card = Bounded(result.CardData, sizeof result.CardData);
    record.AddText("CardData", card.size() > 4 ? card.substr(card.size() - 4) : card);
    record.AddText("Timestamp", Bounded(result.Timestamp, sizeof result.Timestamp));
    bool inRange = false;
    record.AddNumber("VerificationMethod", LocalModeResultView::VerificationMethod(result, &inRange));
    record.AddNumber("SessionNumber", result.SessionNumber);
    record.AddText("StanAuth", Bounded(result.StanAuth, sizeof result.StanAuth));
    record.AddNumber("TotalAmount", result.TotalAmount);
    record.AddBool("BackupSolution", LocalModeResultView::IsBackupSolution(result));
}

// The answer to a device attributes message carries no amount and no STAN; a result that
// has one belongs to a payment.
bool CarriesPaymentFields(const LocalModeResult& result) {
    return result.TotalAmount != 0 || result.StanAuth[0] != '\0';
}

platform::SYSTEMTIME Now() {
    platform::SYSTEMTIME now{};
    platform::GetLocalTime(&now);
    return now;
}

}  // namespace

JournalStatus JournalStatusNow() {
    std::lock_guard<std::mutex> lock(g_statusLock);
    return g_status;
}

CTransactionJournal::~CTransactionJournal() {
    platform::CloseDurableFile(m_file);
    Release();
}

void CTransactionJournal::ConfigureFromSettings() {
    char path[JOURNAL_PATH_SIZE] = {};
    platform::GetPrivateProfileStringA("KORU", "JournalFile", "", path, sizeof path, platform::KORU_INI_FILE);
    int kib = static_cast<int>(
        platform::GetPrivateProfileIntA("KORU", "JournalMaxKiB", DEFAULT_MAX_KIB, platform::KORU_INI_FILE));
    // The upper bound is 1 GiB: 1048576 * 1024 = 1073741824 still fits a 32-bit size_t, so the
    // product below cannot overflow.
    if (kib < 1 || kib > MAX_KIB_LIMIT) {
        Trace(1, "CTransactionJournal::ConfigureFromSettings() : JournalMaxKiB %d out of range, %d used", kib,
              DEFAULT_MAX_KIB);
        kib = DEFAULT_MAX_KIB;
    }
    Configure(platform::SettingsPath(path), static_cast<std::size_t>(kib) * 1024u);
}

void CTransactionJournal::Configure(const std::string& path, std::size_t maxBytes) {
    platform::CloseDurableFile(m_file);
    m_file = platform::NO_DURABLE_FILE;
    Release();
    m_path = path;
    m_maxBytes = maxBytes;
    m_seq = 0;
    m_seqKnown = false;
    m_fragmentLeft = false;
    m_lockTaken = false;
    m_held = false;
    JournalStatus status;
    status.on = IsOn();
    status.path = path;
    PublishStatus(status);
}

void CTransactionJournal::RecordGuiCommand(const GuiCommand& command) {
    if (!IsOn()) return;
    switch (command.command) {
        case GUICMD_OPEN:
            BeginSession();
            break;
        case GUICMD_TRANSFER_AMOUNT:
        case GUICMD_SEND_DATA:
        case GUICMD_ADMINISTRATION:
            RecordCommand(command);
            break;
        default:
            break;
    }
}

void CTransactionJournal::RecordClose() {
    if (!IsOn()) return;
    if (m_seqKnown && !m_held) Append(NewRecord("close"), false, false);
    platform::CloseDurableFile(m_file);
    m_file = platform::NO_DURABLE_FILE;
    Release();
    m_lockTaken = false;
    m_held = false;
    m_seqKnown = false;
}

// The lock beside the journal makes this session its one writer. A session refused it
// writes nothing into the journal until its next Open; any other failure to lock is traced
// and the journal is written all the same, since losing records is worse.
bool CTransactionJournal::Acquire() {
    if (m_lockTaken) return !m_held;
    m_lockTaken = true;
    const platform::SYSTEMTIME now = Now();
    char holder[160];
    std::snprintf(holder, sizeof holder, "process %lu since %04u-%02u-%02uT%02u:%02u:%02u",
                  platform::CurrentProcessId(), now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    std::string heldBy;
    int error = 0;
    const std::string lockPath = LockPath(m_path);
    m_lock = platform::LockDurableFile(lockPath.c_str(), holder, heldBy, &error);
    if (m_lock != platform::NO_DURABLE_FILE) {
        m_held = false;
        std::lock_guard<std::mutex> lock(g_statusLock);
        g_status.held = false;
        g_status.holder.clear();
        return true;
    }
    if (error != 0) {
        Trace(1, "CTransactionJournal : the lock %s could not be taken: %s; the journal is written without it",
              lockPath.c_str(), platform::DurableFileErrorText(error).c_str());
        m_held = false;
        return true;
    }
    m_held = true;
    if (heldBy.empty()) heldBy = "another session";
    char text[JOURNAL_PATH_SIZE + 400];
    std::snprintf(text, sizeof text,
                  "CTransactionJournal : journal %s is held by %s; this session writes nothing into it, the payment "
                  "goes on",
                  m_path.c_str(), heldBy.c_str());
    Trace(1, "%s", text);
    platform::OutputDebugStringA((std::string(text) + "\n").c_str());
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_status.held = true;
    g_status.holder = heldBy;
    return false;
}

void CTransactionJournal::Release() {
    platform::UnlockDurableFile(m_lock);
    m_lock = platform::NO_DURABLE_FILE;
}

void CTransactionJournal::BeginSession() {
    platform::CloseDurableFile(m_file);
    m_file = platform::NO_DURABLE_FILE;
    Release();
    m_lockTaken = false;
    m_seqKnown = false;
    m_pendingCommand = 0;
    m_lastCommand = 0;
    m_lastCommandHasOutcome = true;
    m_deliveryPending = false;
    if (!Acquire()) return;
    journal::LastTransaction last;
    if (!LoadSeq(last)) return;
    if (last.haveCommand) {
        m_lastCommand = static_cast<std::uint64_t>(last.command.Number("seq"));
        m_lastCommandSession = last.command.Text("session");
        m_lastCommandHasOutcome = last.outcome != journal::LastTransaction::Outcome::Unknown;
    }
    if (last.corruptLines > 0) {
        Trace(1, "CTransactionJournal::BeginSession() : %d damaged lines in the journal %s", last.corruptLines,
              m_path.c_str());
    }
    if (last.lastCommandUnreadable) {
        Trace(1, "the journal's last command cannot be read: check the terminal");
    } else if (last.haveCommand && last.outcome == journal::LastTransaction::Outcome::Unknown) {
        Trace(1, "previous transaction %lld (%s, %lld, %s) has no recorded outcome: check the terminal",
              last.command.Number("seq"), last.command.Text("method").c_str(), last.command.Number("amount1"),
              last.command.Text("time").c_str());
    }
    Append(NewRecord("open"), true, false);
}

void CTransactionJournal::RecordCommand(const GuiCommand& command) {
    journal::RecordBuilder record = NewRecord("command");
    if (record.Seq() == 0) return;
    switch (command.command) {
        case GUICMD_TRANSFER_AMOUNT: {
            // Only the amounts, their types and the operator: the payload's data and details
            // may carry manual card data, which never goes to a file.
            const GuiTransferAmountPayload& p = command.payload.transferAmount;
            record.AddText("method", TransferMethod(p.type1));
            record.AddNumber("type1", p.type1 & 0xFF);
            record.AddNumber("amount1", p.amount1);
            record.AddNumber("type2", p.type2 & 0xFF);
            record.AddNumber("amount2", p.amount2);
            record.AddNumber("type3", p.type3 & 0xFF);
            record.AddNumber("amount3", p.amount3);
            record.AddText("operId", Bounded(p.OperID, sizeof p.OperID));
            break;
        }
        case GUICMD_ADMINISTRATION: {
            const GuiAdministrationPayload& p = command.payload.administration;
            const char code[2] = {static_cast<char>(p.AdmCode >> 8), static_cast<char>(p.AdmCode & 0xFF)};
            record.AddText("method", "Administration");
            record.AddText("admCode", std::string(code, 2));
            record.AddText("operId", Bounded(p.OperID, sizeof p.OperID));
            break;
        }
        default: {
            const GuiSendDataPayload& p = command.payload.sendData;
            record.AddText("method", "SendData");
            record.AddText("iCode", std::string(p.iCode, GUICMD_SEND_DATA_ICODE_SIZE));
            record.AddNumber("length", p.dataLength);
            break;
        }
    }
    m_pendingCommand = record.Seq();
    m_lastCommand = record.Seq();
    m_lastCommandSession = m_session;
    m_lastCommandHasOutcome = false;
    m_deliveryPending = false;
    Append(record, true, true);
}

void CTransactionJournal::RecordResult(const LocalModeResult& result) {
    if (!IsOn()) return;
    if (m_pendingCommand == 0 && CarriesPaymentFields(result) && LateResultPossible()) RecordLateResult(result);
    journal::RecordBuilder record = NewRecord("result");
    if (record.Seq() == 0) return;
    record.AddNumber("command", static_cast<long long>(m_pendingCommand));
    AddResultFields(record, result);
    if (m_pendingCommand != 0) {
        m_deliveryPending = true;
        m_lastCommandHasOutcome = true;
    }
    m_pendingCommand = 0;
    Append(record, false, true);
}

void CTransactionJournal::RecordUnmatchedResult(const LocalModeResult& result) {
    if (!IsOn()) return;
    if (LateResultPossible()) {
        RecordLateResult(result);
        return;
    }
    journal::RecordBuilder record = NewRecord("unmatched");
    if (record.Seq() == 0) return;
    record.AddNumber("command", 0);
    AddResultFields(record, result);
    Append(record, false, true);
}

bool CTransactionJournal::LateResultPossible() const {
    return m_seqKnown && m_pendingCommand == 0 && m_lastCommand != 0 && !m_lastCommandHasOutcome;
}

// The result of the last command, come after that command ended without one (its session
// may be an earlier one): named by the command's number and session.
void CTransactionJournal::RecordLateResult(const LocalModeResult& result) {
    journal::RecordBuilder record = NewRecord("result");
    if (record.Seq() == 0) return;
    record.AddNumber("command", static_cast<long long>(m_lastCommand));
    record.AddText("commandSession", m_lastCommandSession);
    record.AddBool("late", true);
    AddResultFields(record, result);
    m_lastCommandHasOutcome = true;
    m_deliveryPending = true;
    Append(record, false, true);
}

void CTransactionJournal::RecordError(std::int32_t code, bool afterAcceptance) {
    // A failure after the terminal had the payment leaves its outcome unknown: a record of
    // its own type, so that no reader takes it for a payment that did not happen.
    const bool unknown = afterAcceptance && m_pendingCommand != 0;
    journal::RecordBuilder record = NewRecord(unknown ? "unknown" : "error");
    if (record.Seq() == 0) return;
    record.AddNumber("command", static_cast<long long>(m_pendingCommand));
    record.AddNumber("LastError", code);
    record.AddText("text", ErrorCodeText(code));
    // After an "unknown" record a late result may still come and tell the outcome.
    if (m_pendingCommand != 0 && !unknown) m_lastCommandHasOutcome = true;
    m_pendingCommand = 0;
    m_deliveryPending = false;
    Append(record, false, true);
}

void CTransactionJournal::RecordDelivered() {
    if (!m_deliveryPending) return;
    m_deliveryPending = false;
    journal::RecordBuilder record = NewRecord("confirmed");
    if (record.Seq() == 0) return;
    record.AddNumber("command", static_cast<long long>(m_lastCommand));
    record.AddText("commandSession", m_lastCommandSession);
    // Not flushed: were it lost, the result would read as not confirmed, which is safe.
    Append(record, false, false);
}

// A record of this session; its number is 0 when nothing may be written (the journal is
// off, held by another session, or its numbers cannot be known).
journal::RecordBuilder CTransactionJournal::NewRecord(const char* type) {
    std::uint64_t seq = 0;
    if (IsOn() && Acquire() && NextSeq(seq)) {
        journal::RecordBuilder record(seq, Now(), type);
        record.AddText("session", m_session);
        return record;
    }
    return journal::RecordBuilder(0, Now(), type);
}

// `startsTransaction`: an open or a command, before which a full file is rotated, so that
// a command and its outcomes always share one file.
bool CTransactionJournal::Append(journal::RecordBuilder record, bool startsTransaction, bool flush) {
    if (m_silenced != nullptr && m_silenced->load()) return false;
    if (!EnsureOpen()) return false;
    std::size_t length = record.Finish().size();
    const bool full = m_size > 0 && m_size + length > m_maxBytes;
    // Past twice the limit (a terminal sending results no command asked for) any record
    // rotates, so the file stays bounded.
    const bool overfull = m_size > 0 && m_size + length > 2 * m_maxBytes;
    if ((startsTransaction && full) || overfull) {
        if (!Rotate()) return false;
    }
    // A failed write may have left part of a line at the end: the next record starts on a
    // line of its own and says so, so that the fragment does not read as a damaged record.
    if (m_fragmentLeft) record.AddBool("afterTorn", true);
    if (!WriteLine(record.Finish())) return false;
    int error = 0;
    if (flush && !platform::SyncDurableFile(m_file, &error)) {
        Failed("flush", platform::DurableFileErrorText(error));
        return false;
    }
    Succeeded();
    Trace(3, "CTransactionJournal::Append() : %s record %llu written%s", record.TypeName().c_str(),
          static_cast<unsigned long long>(record.Seq()), flush ? " and flushed" : "");
    return true;
}

// The first record of a session (or one before any Open, of a session whose Open failed
// early) continues after whatever the journal holds. When the journal cannot be read its
// numbers are unknown, and nothing is written rather than numbers given out twice.
bool CTransactionJournal::LoadSeq(journal::LastTransaction& last) {
    std::string error;
    if (!journal::ReadLastTransaction(m_path.c_str(), last, error)) {
        Failed("read", error);
        return false;
    }
    m_seq = last.lastSeq;
    m_seqKnown = true;
    // A line torn by a crash ends the file: the next record starts a line of its own.
    m_fragmentLeft = last.tornLastLine;
    m_session = NewSessionId();
    return true;
}

bool CTransactionJournal::NextSeq(std::uint64_t& seq) {
    journal::LastTransaction ignored;
    if (!m_seqKnown && !LoadSeq(ignored)) return false;
    seq = ++m_seq;
    return true;
}

bool CTransactionJournal::EnsureOpen() {
    if (m_file != platform::NO_DURABLE_FILE) return true;
    int error = 0;
    m_file = platform::OpenDurableFile(m_path.c_str(), &m_size, &error);
    if (m_file == platform::NO_DURABLE_FILE) {
        Failed("open", platform::DurableFileErrorText(error));
        return false;
    }
    const std::string warning = platform::FolderWarning(m_path.c_str());
    if (!warning.empty()) Trace(1, "CTransactionJournal : WARNING: %s, so others may change the journal", warning.c_str());
    return true;
}

bool CTransactionJournal::Rotate() {
    platform::CloseDurableFile(m_file);
    m_file = platform::NO_DURABLE_FILE;
    int error = 0;
    const std::string old = m_path + ".1";
    if (!platform::RenameDurableFile(m_path.c_str(), old.c_str(), &error)) {
        Failed("rename", platform::DurableFileErrorText(error));
        // Keep appending to the full file rather than lose records.
        m_file = platform::OpenDurableFile(m_path.c_str(), &m_size, &error);
        return m_file != platform::NO_DURABLE_FILE;
    }
    m_file = platform::OpenDurableFile(m_path.c_str(), &m_size, &error);
    if (m_file == platform::NO_DURABLE_FILE) {
        Failed("open", platform::DurableFileErrorText(error));
        return false;
    }
    // A fragment left at the end of the full file stays there; the new file starts clean.
    m_fragmentLeft = false;
    return true;
}

bool CTransactionJournal::WriteLine(const std::string& line) {
    int error = 0;
    const std::string bytes = m_fragmentLeft ? "\n" + line : line;
    if (!platform::WriteDurableFile(m_file, bytes.data(), bytes.size(), &error)) {
        Failed("write", platform::DurableFileErrorText(error));
        m_fragmentLeft = true;
        platform::CloseDurableFile(m_file);
        m_file = platform::NO_DURABLE_FILE;
        return false;
    }
    m_fragmentLeft = false;
    m_size += bytes.size();
    return true;
}

void CTransactionJournal::Failed(const char* what, const std::string& reason) {
    const std::string failure = std::string(what) + " failed: " + reason;
    char text[JOURNAL_PATH_SIZE + 200];
    std::snprintf(text, sizeof text, "CTransactionJournal : journal %s: %s, the payment goes on", m_path.c_str(),
                  failure.c_str());
    Trace(1, "%s", text);
    platform::OutputDebugStringA((std::string(text) + "\n").c_str());
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_status.failing = true;
    ++g_status.failures;
    g_status.failure = failure;
}

// Clears only the failing flag: the count and the last failure text stay readable until Configure
// publishes a new status.
void CTransactionJournal::Succeeded() {
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_status.failing = false;
}
