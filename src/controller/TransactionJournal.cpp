#include "controller/TransactionJournal.h"

#include <cstdio>
#include <cstring>

#include "messages/LocalModeResultView.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Profile.h"
#include "support/ErrorCodes.h"
#include "support/JournalRecord.h"
#include "support/Logger.h"

namespace {

constexpr int JOURNAL_PATH_SIZE = 512;
constexpr int MAX_KIB_LIMIT = 1024 * 1024;

std::mutex g_statusLock;
JournalStatus g_status;

void PublishStatus(const JournalStatus& status) {
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_status = status;
}

// The method whose fixed type the transfer carries; any other type is TransferAmount's own.
const char* TransferMethod(std::int32_t type1) {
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

std::string Bounded(const char* text, std::size_t size) {
    std::size_t length = 0;
    while (length < size && text[length] != '\0') ++length;
    return std::string(text, length);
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

CTransactionJournal::~CTransactionJournal() { platform::CloseDurableFile(m_file); }

void CTransactionJournal::ConfigureFromSettings() {
    char path[JOURNAL_PATH_SIZE] = {};
    platform::GetPrivateProfileStringA("KORU", "JournalFile", "", path, sizeof path, platform::KORU_INI_FILE);
    int kib = static_cast<int>(
        platform::GetPrivateProfileIntA("KORU", "JournalMaxKiB", DEFAULT_MAX_KIB, platform::KORU_INI_FILE));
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
    m_path = path;
    m_maxBytes = maxBytes;
    m_seq = 0;
    m_seqKnown = false;
    m_fragmentLeft = false;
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
    if (!IsOn() || !m_seqKnown) return;
    Append(journal::RecordBuilder(NextSeq(), Now(), "close"), false);
    platform::CloseDurableFile(m_file);
    m_file = platform::NO_DURABLE_FILE;
}

void CTransactionJournal::BeginSession() {
    journal::LastTransaction last;
    std::string error;
    if (!journal::ReadLastTransaction(m_path.c_str(), last, error)) {
        Trace(1, "CTransactionJournal::BeginSession() : journal could not be read: %s", error.c_str());
    }
    m_seq = last.lastSeq;
    m_seqKnown = true;
    // A line torn by a crash ends the file: the session's first record starts a line of its own.
    m_fragmentLeft = last.tornLastLine;
    m_pendingCommand = 0;
    m_deliveryPending = false;
    m_lastCommand = last.haveCommand ? static_cast<std::uint64_t>(last.command.Number("seq")) : 0;
    m_lastCommandHasOutcome = !last.haveCommand || last.outcome != journal::LastTransaction::Outcome::Unknown;
    m_lastCommandLine = last.haveCommand ? last.command.line : std::string();
    m_outcomeLines = last.outcomeLines;
    if (last.corruptLines > 0) {
        Trace(1, "CTransactionJournal::BeginSession() : %d damaged lines in the journal %s", last.corruptLines,
              m_path.c_str());
    }
    if (last.haveCommand && last.outcome == journal::LastTransaction::Outcome::Unknown) {
        Trace(1, "previous transaction %lld (%s, %lld, %s) has no recorded outcome: check the terminal",
              last.command.Number("seq"), last.command.Text("method").c_str(), last.command.Number("amount1"),
              last.command.Text("time").c_str());
    }
    Append(journal::RecordBuilder(NextSeq(), Now(), "open"), false);
}

void CTransactionJournal::RecordCommand(const GuiCommand& command) {
    const std::uint64_t seq = NextSeq();
    journal::RecordBuilder record(seq, Now(), "command");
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
    const std::string line = record.Finish();
    m_pendingCommand = seq;
    m_lastCommand = seq;
    m_lastCommandHasOutcome = false;
    m_deliveryPending = false;
    m_lastCommandLine = line.substr(0, line.size() - 1);
    m_outcomeLines.clear();
    Append(record, true);
}

void CTransactionJournal::RecordResult(const LocalModeResult& result) {
    if (!IsOn()) return;
    if (m_pendingCommand == 0 && CarriesPaymentFields(result) && LateResultPossible()) RecordLateResult(result);
    journal::RecordBuilder record(NextSeq(), Now(), "result");
    record.AddNumber("command", static_cast<long long>(m_pendingCommand));
    AddResultFields(record, result);
    if (m_pendingCommand != 0) {
        const std::string line = record.Finish();
        m_outcomeLines.push_back(line.substr(0, line.size() - 1));
        m_deliveryPending = true;
        m_lastCommandHasOutcome = true;
    }
    m_pendingCommand = 0;
    Append(record, true);
}

void CTransactionJournal::RecordUnmatchedResult(const LocalModeResult& result) {
    if (!IsOn()) return;
    if (LateResultPossible()) {
        RecordLateResult(result);
        return;
    }
    journal::RecordBuilder record(NextSeq(), Now(), "unmatched");
    record.AddNumber("command", 0);
    AddResultFields(record, result);
    Append(record, true);
}

bool CTransactionJournal::LateResultPossible() const {
    return m_seqKnown && m_pendingCommand == 0 && m_lastCommand != 0 && !m_lastCommandHasOutcome;
}

void CTransactionJournal::RecordLateResult(const LocalModeResult& result) {
    journal::RecordBuilder record(NextSeq(), Now(), "result");
    record.AddNumber("command", static_cast<long long>(m_lastCommand));
    record.AddBool("late", true);
    AddResultFields(record, result);
    const std::string line = record.Finish();
    m_outcomeLines.push_back(line.substr(0, line.size() - 1));
    m_lastCommandHasOutcome = true;
    m_deliveryPending = true;
    Append(record, true);
}

void CTransactionJournal::RecordError(std::int32_t code) {
    if (!IsOn()) return;
    journal::RecordBuilder record(NextSeq(), Now(), "error");
    record.AddNumber("command", static_cast<long long>(m_pendingCommand));
    record.AddNumber("LastError", code);
    record.AddText("text", ErrorCodeText(code));
    if (m_pendingCommand != 0) {
        const std::string line = record.Finish();
        m_outcomeLines.push_back(line.substr(0, line.size() - 1));
        m_lastCommandHasOutcome = true;
    }
    m_pendingCommand = 0;
    m_deliveryPending = false;
    Append(record, true);
}

void CTransactionJournal::RecordDelivered() {
    if (!IsOn() || !m_deliveryPending) return;
    m_deliveryPending = false;
    journal::RecordBuilder record(NextSeq(), Now(), "confirmed");
    record.AddNumber("command", static_cast<long long>(m_lastCommand));
    const std::string line = record.Finish();
    m_outcomeLines.push_back(line.substr(0, line.size() - 1));
    // Not flushed: were it lost, the result would read as not confirmed, which is safe.
    Append(record, false);
}

bool CTransactionJournal::Append(const journal::RecordBuilder& record, bool flush) {
    if (!EnsureOpen()) return false;
    const std::string line = record.Finish();
    if (m_size > 0 && m_size + line.size() > m_maxBytes && !Rotate()) return false;
    if (!WriteLine(line)) return false;
    int error = 0;
    if (flush && !platform::SyncDurableFile(m_file, &error)) {
        Failed("flush", error);
        return false;
    }
    Succeeded();
    Trace(3, "CTransactionJournal::Append() : %s record %llu written%s", record.TypeName().c_str(),
          static_cast<unsigned long long>(record.Seq()), flush ? " and flushed" : "");
    return true;
}

std::uint64_t CTransactionJournal::NextSeq() {
    if (!m_seqKnown) {
        // A record before any Open (a session whose Open failed early): continue after
        // whatever the file holds, so sequence numbers never repeat.
        journal::LastTransaction last;
        std::string ignored;
        journal::ReadLastTransaction(m_path.c_str(), last, ignored);
        m_seq = last.lastSeq;
        m_seqKnown = true;
    }
    return ++m_seq;
}

bool CTransactionJournal::EnsureOpen() {
    if (m_file != platform::NO_DURABLE_FILE) return true;
    int error = 0;
    m_file = platform::OpenDurableFile(m_path.c_str(), &m_size, &error);
    if (m_file == platform::NO_DURABLE_FILE) {
        Failed("open", error);
        return false;
    }
    return true;
}

bool CTransactionJournal::Rotate() {
    platform::CloseDurableFile(m_file);
    m_file = platform::NO_DURABLE_FILE;
    int error = 0;
    const std::string old = m_path + ".1";
    if (!platform::RenameDurableFile(m_path.c_str(), old.c_str(), &error)) {
        Failed("rename", error);
        // Keep appending to the full file rather than lose records.
        m_file = platform::OpenDurableFile(m_path.c_str(), &m_size, &error);
        return m_file != platform::NO_DURABLE_FILE;
    }
    m_file = platform::OpenDurableFile(m_path.c_str(), &m_size, &error);
    if (m_file == platform::NO_DURABLE_FILE) {
        Failed("open", error);
        return false;
    }
    // The new file starts with the last command and its outcome, so a reader of this file
    // alone still finds them.
    if (!m_lastCommandLine.empty() && !WriteLine(m_lastCommandLine + "\n")) return false;
    for (const std::string& line : m_outcomeLines) {
        if (!WriteLine(line + "\n")) return false;
    }
    return true;
}

bool CTransactionJournal::WriteLine(const std::string& line) {
    int error = 0;
    // A failed write may have left part of a line at the end: the next record starts on a
    // line of its own, so only that fragment reads as damaged.
    const std::string bytes = m_fragmentLeft ? "\n" + line : line;
    if (!platform::WriteDurableFile(m_file, bytes.data(), bytes.size(), &error)) {
        Failed("write", error);
        m_fragmentLeft = true;
        platform::CloseDurableFile(m_file);
        m_file = platform::NO_DURABLE_FILE;
        return false;
    }
    m_fragmentLeft = false;
    m_size += bytes.size();
    return true;
}

void CTransactionJournal::Failed(const char* what, int error) {
    const std::string failure = std::string(what) + " failed: " + platform::DurableFileErrorText(error);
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

void CTransactionJournal::Succeeded() {
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_status.failing = false;
}
