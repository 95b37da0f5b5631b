// The process-wide trace log. Every thread traces through it; lines are filtered by the
// trace level, copied to the debugger output and appended, time-stamped, to one file per
// day. Every line passes the card number digit rule (CardDataMask) on its way out. Its lock
// guards only the file and the date and is the innermost lock of the system: a caller may
// trace while holding any other lock.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/CriticalSection.h"

class Logger {
public:
    static Logger& Instance();

    // Opens the day's file "<path>/<prefix><yyyymmdd>.log", created for its owner alone and
    // never through a link (see platform/PrivateFile.h). A null prefix is refused on
    // standard output and leaves the level as it was; a prefix that would leave the folder
    // (a separator, a colon, "..") is refused with a trace and the empty default used; a
    // level below 1 opens no file.
    void Init(const char* path, const char* fnPrefix, int level);

    void Trace(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The level check, the formatting and the write, once for both Trace forms.
    void TraceV(int level, const char* format, va_list arguments);

    // For a line whose card data the caller has masked already by the layout of the bytes
    // it renders (the serial link's frame trace): written as formatted, so that a field of
    // known layout, such as a time stamp, is never taken for a card number. Every other line
    // goes through Trace.
    void TraceMasked(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Writes a finished text without filtering: to the debugger output always, to the file
    // when one is open.
    void WriteLine(const char* text, bool flush);

    // The debugger output of a text that is no trace line (a link's own debug channel),
    // after the same digit rule.
    static void DebugOutput(const char* text);

    // Every line written (trace lines after the digit rule), with its level and without the
    // time stamp, also goes to `sink` (null: none). The sink is called on the tracing
    // thread, outside the file's lock but under a lock of its own, so it must not trace or
    // set the sink itself; `user` is handed back to it.
    using LineSink = void (*)(int level, const char* line, void* user);
    void SetSink(LineSink sink, void* user);

    // Flushes and closes the file; tracing goes on to the debugger output only.
    void Shutdown();
    // The same at the end of the process, only when no other thread is in the middle of a
    // line: then the lines already written stay as the last flush left them (at trace
    // levels 2 and 4 that is every line).
    void CloseAtExit();

    int TraceLevel() const { return m_traceLevel.load(std::memory_order_relaxed); }
    bool HasFile();

    ~Logger();

private:
    Logger() = default;
    // Opens the file of the stored path, prefix and date; the caller holds the lock.
    bool OpenFileLocked();
    bool BuildFileNameLocked(char* name, std::size_t size) const;
    // Formats a line of `level`; false when the level drops it.
    bool FormatLine(int level, const char* format, va_list arguments, char* line, std::size_t size, bool& flush);
    // The write itself: `line` (length bytes, with room for one more) is sent as it is.
    void WriteShownLine(int level, char* line, std::size_t length, bool flush);

    platform::CriticalSection m_lock;
    std::FILE* m_file = nullptr;
    char m_prefix[512] = {};
    char m_date[9] = {};
    char m_path[512] = {};
    std::atomic<int> m_traceLevel{0};
    // Set when the new day's file could not be opened; the next day change tries again.
    bool m_fileLost = false;
    // Guards the sink and its user pointer only; taken after the file's lock is left.
    std::mutex m_sinkLock;
    LineSink m_sink = nullptr;
    void* m_sinkUser = nullptr;
    // Lets a line pass without the sink's lock while no sink is set, the usual case.
    std::atomic<bool> m_hasSink{false};
    // The system's reason of the last failed open.
    int m_openError = 0;
};

// Shorthand for Logger::Instance().Trace.
void Trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
