// The transaction journal: a file that keeps every command the till started and what the
// terminal answered, flushed to the disk before the command goes to the terminal and before
// the terminal hears that its result was delivered, so a crash of the till never loses a
// result. The controller thread alone writes it; koru and other readers learn its health
// through JournalStatusNow, which any thread may call. A journal that cannot be written is
// traced and reported there, and never stops a payment. One session at a time writes a
// journal: it holds the lock file beside it from Open to Close (the system drops the lock
// when the process dies), and a session refused the lock writes nothing into it. A full
// file is renamed to <JournalFile>.1 before an open or a command, so that a command and
// its outcomes share a file and every record is written once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "messages/GuiCommand.h"
#include "platform/FileSync.h"
#include "support/SessionDataStore.h"

namespace journal {
class RecordBuilder;
struct LastTransaction;
}

// What the process's journal last did: for koru's warning line and the C interface.
struct JournalStatus {
    bool on = false;       // a journal file is set
    bool failing = false;  // the last write, flush, rename or open failed
    int failures = 0;      // failures since the journal was set
    std::string path;
    std::string failure;   // what failed, with the OS's text
    // Another session holds the journal (its lock file): this one writes nothing into it.
    bool held = false;
    std::string holder;    // the holder's own words: its process and since when
};

JournalStatus JournalStatusNow();

class CTransactionJournal {
public:
    static constexpr int DEFAULT_MAX_KIB = 1024;

    CTransactionJournal() = default;
    ~CTransactionJournal();
    CTransactionJournal(const CTransactionJournal&) = delete;
    CTransactionJournal& operator=(const CTransactionJournal&) = delete;

    // Reads [KORU] JournalFile and JournalMaxKiB; an empty or missing file name leaves the
    // journal off and every call below does nothing.
    void ConfigureFromSettings();
    void Configure(const std::string& path, std::size_t maxBytes);
    bool IsOn() const { return !m_path.empty(); }
    // From the moment `*flag` is true nothing more is written (a session cut off from its
    // control); null: always written.
    void SilenceWhen(const std::atomic<bool>* flag) { m_silenced = flag; }

    // Each command the controller takes: Open starts the session (takes the journal's lock
    // and looks for a previous command without outcome), the terminal commands are written
    // and flushed.
    void RecordGuiCommand(const GuiCommand& command);
    // The controller's loop has ended: the session is over and the lock is given back.
    void RecordClose();
    // A valid local mode message, written and flushed before it is answered or announced.
    // An answer of the open that carries a payment's fields (an amount, a STAN) is also
    // the late result of the journal's last command when that one has no outcome.
    void RecordResult(const LocalModeResult& result);
    // A valid local mode message that answers no exchange: the late result of the
    // journal's last command when that one has no outcome and no command is under way,
    // else an "unmatched" record that no command owns.
    void RecordUnmatchedResult(const LocalModeResult& result);
    // A command that ended in an error: the code that LastError now holds. `afterAcceptance`:
    // the terminal had the payment when it failed, so its outcome is unknown.
    void RecordError(std::int32_t code, bool afterAcceptance = false);
    // The link shows that the answer to the last result reached the terminal.
    void RecordDelivered();

    // The file beside the journal whose lock says which session writes the journal.
    static std::string LockPath(const std::string& journalPath) { return journalPath + ".lock"; }

private:
    void BeginSession();
    bool Acquire();
    void Release();
    void RecordCommand(const GuiCommand& command);
    // True when a result may still be filed as the last command's late one.
    bool LateResultPossible() const;
    void RecordLateResult(const LocalModeResult& result);
    journal::RecordBuilder NewRecord(const char* type);
    bool Append(journal::RecordBuilder record, bool startsTransaction, bool flush);
    bool EnsureOpen();
    bool Rotate();
    bool WriteLine(const std::string& line);
    void Failed(const char* what, const std::string& reason);
    void Succeeded();
    bool LoadSeq(journal::LastTransaction& last);
    bool NextSeq(std::uint64_t& seq);

    const std::atomic<bool>* m_silenced = nullptr;
    std::string m_path;
    std::size_t m_maxBytes = static_cast<std::size_t>(DEFAULT_MAX_KIB) * 1024u;
    platform::DurableFile m_file = platform::NO_DURABLE_FILE;
    platform::DurableFile m_lock = platform::NO_DURABLE_FILE;
    // The lock was asked for in this session, and another session holds it: then nothing
    // is written until the next Open.
    bool m_lockTaken = false;
    bool m_held = false;
    std::size_t m_size = 0;
    std::uint64_t m_seq = 0;
    bool m_seqKnown = false;
    bool m_fragmentLeft = false;
    // Marks every record of this session, so a reader never takes another session's
    // outcome for a command of the same number.
    std::string m_session;
    // The command awaiting its outcome (0: none), and whether a result awaits delivery.
    std::uint64_t m_pendingCommand = 0;
    std::uint64_t m_lastCommand = 0;
    // The session that wrote the last command (an earlier one after a restart), so that
    // its late result names it.
    std::string m_lastCommandSession;
    bool m_lastCommandHasOutcome = true;
    bool m_deliveryPending = false;
};
