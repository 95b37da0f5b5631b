#include "support/Logger.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/FileSync.h"
#include "platform/PrivateFile.h"
#include "platform/Process.h"
#include "support/CardDataMask.h"

namespace {

// One space and at most 512 characters of text, as every trace line is cut.
constexpr std::size_t TRACE_LINE_SIZE = 514;

// The remainders hold the text to eight digits and a terminator: 7 March 2025 gives 20250307.
void TodayText(char (&date)[9]) {
    platform::SYSTEMTIME now{};
    platform::GetLocalTime(&now);
    std::snprintf(date, sizeof date, "%d%02d%02d", now.wYear % 10000, now.wMonth % 100, now.wDay % 100);
}

// A null source becomes an empty text; a long one is cut, but always terminated.
void CopyCut(char* target, std::size_t size, const char* source) {
    std::snprintf(target, size, "%s", source != nullptr ? source : "");
}

// The prefix is a part of one file name: a separator, a drive or stream colon or ".." would
// let it name a file outside the log folder.
bool PrefixStaysInFolder(const char* prefix) {
    return std::strpbrk(prefix, "/\\:") == nullptr && std::strstr(prefix, "..") == nullptr;
}

}  // namespace

Logger& Logger::Instance() {
    // Never destroyed: threads and static destructors may still trace while the process
    // ends. The file is flushed and closed at exit, unless a thread is in the middle of a
    // line then (see CloseAtExit).
    static Logger* instance = [] {
        auto* logger = new Logger();
        std::atexit([] { Logger::Instance().CloseAtExit(); });
        return logger;
    }();
    return *instance;
}

Logger::~Logger() { Shutdown(); }

void Logger::Init(const char* path, const char* fnPrefix, int level) {
    {
        platform::CriticalSectionLock lock(m_lock);
        if (m_file != nullptr) std::fclose(m_file);
        m_file = nullptr;
        m_fileLost = false;
    }
    if (fnPrefix == nullptr) {
        std::fputs("Missing fnPrefix parameter\n", stdout);
        return;
    }
    m_traceLevel.store(level, std::memory_order_relaxed);
    if (level < 1) return;

    char name[512];
    bool opened = false;
    bool nameFits = false;
    int openError = 0;
    const bool prefixRefused = !PrefixStaysInFolder(fnPrefix);
    {
        platform::CriticalSectionLock lock(m_lock);
        TodayText(m_date);
        CopyCut(m_path, sizeof m_path, path);
        CopyCut(m_prefix, sizeof m_prefix, prefixRefused ? "" : fnPrefix);
        nameFits = BuildFileNameLocked(name, sizeof name);
        opened = nameFits && OpenFileLocked();
        openError = m_openError;
    }
    if (prefixRefused) {
        Trace(1, "Logger: LogFilePrefix %.100s refused, it would leave the log folder: the default prefix is used",
              fnPrefix);
    }
    if (!opened) {
        Trace(1, "Logger: unable to open LogFile : %s", name);
        if (nameFits) Trace(1, "Logger: LogFile %s: %s", name, platform::PrivateFileErrorText(openError).c_str());
        return;
    }
    const std::string warning = platform::FolderWarning(name);
    if (!warning.empty()) Trace(1, "Logger: WARNING: %s, so others may change the trace log", warning.c_str());
}

bool Logger::BuildFileNameLocked(char* name, std::size_t size) const {
    // An empty path is the working folder: the file system root would fail for a normal
    // user and litter it for root.
    const char* folder = m_path[0] != '\0' ? m_path : ".";
    int needed = std::snprintf(name, size, "%s%s%s%s.log", folder, platform::PATH_SEPARATOR, m_prefix, m_date);
    // snprintf returns the length the whole name needs; a name that was cut is refused, as it
    // would open a different file.
    return needed >= 0 && static_cast<std::size_t>(needed) < size;
}

bool Logger::OpenFileLocked() {
    char name[512];
    if (!BuildFileNameLocked(name, sizeof name)) return false;
    m_openError = 0;
    m_file = platform::OpenPrivateAppendStream(name, &m_openError);
    return m_file != nullptr;
}

void Logger::Trace(int level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    TraceV(level, format, arguments);
    va_end(arguments);
}

void Logger::TraceV(int level, const char* format, va_list arguments) {
    char line[TRACE_LINE_SIZE + 1];
    bool flush = false;
    if (!FormatLine(level, format, arguments, line, TRACE_LINE_SIZE, flush)) return;
    const std::size_t length = std::strlen(line);
    CardDataMask::MaskCardNumbers(line, static_cast<int>(length));
    WriteShownLine(level, line, length, flush);
}

void Logger::TraceMasked(int level, const char* format, ...) {
    char line[TRACE_LINE_SIZE + 1];
    bool flush = false;
    va_list arguments;
    va_start(arguments, format);
    const bool accepted = FormatLine(level, format, arguments, line, TRACE_LINE_SIZE, flush);
    va_end(arguments);
    if (accepted) WriteShownLine(level, line, std::strlen(line), flush);
}

bool Logger::FormatLine(int level, const char* format, va_list arguments, char* line, std::size_t size,
                        bool& flush) {
    const int traceLevel = m_traceLevel.load(std::memory_order_relaxed);
    // Level 0 drops everything, and level 4 lines pass at any other setting: a trace level of 2
    // keeps 1, 2 and 4 but drops 3.
    if (traceLevel == 0 || (traceLevel < level && level != 4)) return false;

    char text[2048];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::snprintf(line, size, " %.512s", text);
    // Lines of level 1 and 4 are flushed at once; a trace level of 2 or 4 flushes every accepted
    // line.
    flush = level == 1 || level == 4 || traceLevel == 2 || traceLevel == 4;
    return true;
}

void Logger::WriteLine(const char* text, bool flush) {
    if (text == nullptr) return;
    const std::size_t length = std::strlen(text);
    char line[1024];
    if (length + 2 <= sizeof line) {
        std::memcpy(line, text, length + 1);
        CardDataMask::MaskCardNumbers(line, static_cast<int>(length));
        WriteShownLine(1, line, length, flush);
        return;
    }
    // Room for the newline and the terminator that the write adds.
    std::string copy(text, length);
    copy.resize(length + 2);
    CardDataMask::MaskCardNumbers(copy.data(), static_cast<int>(length));
    WriteShownLine(1, copy.data(), length, flush);
}

void Logger::DebugOutput(const char* text) {
    if (text == nullptr) return;
    const std::size_t length = std::strlen(text);
    char shown[1024];
    if (length < sizeof shown) {
        std::memcpy(shown, text, length + 1);
        CardDataMask::MaskCardNumbers(shown, static_cast<int>(length));
        platform::OutputDebugStringA(shown);
        return;
    }
    std::string copy(text);
    CardDataMask::MaskCardNumbers(copy.data(), static_cast<int>(length));
    platform::OutputDebugStringA(copy.c_str());
}

void Logger::SetSink(LineSink sink, void* user) {
    std::lock_guard<std::mutex> lock(m_sinkLock);
    m_sink = sink;
    m_sinkUser = user;
    m_hasSink.store(sink != nullptr);
}

void Logger::WriteShownLine(int level, char* line, std::size_t length, bool flush) {
    // The debugger gets the line and its newline in one piece, so lines of two threads stay whole.
    line[length] = '\n';
    line[length + 1] = '\0';
    platform::OutputDebugStringA(line);
    line[length] = '\0';
    if (m_hasSink.load()) {
        std::lock_guard<std::mutex> lock(m_sinkLock);
        // A trace line starts with the blank that separates it from the time stamp.
        if (m_sink != nullptr) m_sink(level, line[0] == ' ' ? line + 1 : line, m_sinkUser);
    }

    platform::CriticalSectionLock lock(m_lock);
    if (m_file == nullptr && !m_fileLost) return;

    char today[9];
    TodayText(today);
    if (std::strcmp(today, m_date) != 0) {
        std::memcpy(m_date, today, sizeof m_date);
        if (m_file != nullptr) {
            std::fflush(m_file);
            std::fclose(m_file);
            m_file = nullptr;
        }
        // The component lives inside the till's process and must never end it: without a
        // file the lines still reach the debugger output, and the next day tries again.
        m_fileLost = !OpenFileLocked();
    }
    if (m_file == nullptr) return;

    platform::SYSTEMTIME now{};
    platform::GetLocalTime(&now);
    std::fprintf(m_file, "%02d:%02d:%02d.%03d  : %s\n", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, line);
    if (flush) {
        std::fflush(m_file);
        platform::SyncFile(m_file);
    }
}

// Can be called repeatedly: a closed file is null and is passed over. Clearing m_fileLost keeps a
// later day change from opening a file again.
void Logger::Shutdown() {
    platform::CriticalSectionLock lock(m_lock);
    if (m_file != nullptr) {
        std::fflush(m_file);
        std::fclose(m_file);
    }
    m_file = nullptr;
    m_fileLost = false;
}

void Logger::CloseAtExit() {
    // On Windows the exit handlers of a module run after the process's other threads were
    // stopped wherever they were; one stopped inside WriteShownLine holds the lock for
    // good, and waiting for it would keep the process from ending.
    if (!m_lock.TryEnter()) return;
    if (m_file != nullptr) {
        std::fflush(m_file);
        std::fclose(m_file);
    }
    m_file = nullptr;
    m_fileLost = false;
    m_lock.Leave();
}

bool Logger::HasFile() {
    platform::CriticalSectionLock lock(m_lock);
    return m_file != nullptr;
}

// Calls TraceV because a variable argument list cannot be handed on to another function that takes
// one.
void Trace(int level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Logger::Instance().TraceV(level, format, arguments);
    va_end(arguments);
}
