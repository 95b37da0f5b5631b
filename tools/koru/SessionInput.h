// The command lines of `koru session`, cut from standard input as it arrives: the main
// thread reads whatever the descriptor holds when its wait says it is readable (so the
// apartment is pumped while a person types) and takes whole lines out one by one. A line
// longer than MAX_LINE bytes is dropped and reported in its place.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

class SessionInput {
public:
    static constexpr std::size_t MAX_LINE = 65536;

    enum class Take { Line, TooLong, None };

    explicit SessionInput(int fd) : m_fd(fd) {}

    int Descriptor() const { return m_fd; }
    // Reads what the descriptor holds (call when it is readable); false at the end of
    // the input or on a read error, which ends the input.
    bool ReadAvailable();
    // Adds bytes as if they had been read.
    void Feed(const char* bytes, std::size_t length);
    // Marks the end of the input: a last line without a line end becomes a line.
    void FeedEnd();
    bool Ended() const { return m_ended; }
    // The next line, without its line end (a CR before it is dropped too); TooLong in
    // place of one that overran MAX_LINE; None when no whole line is there yet.
    Take Next(std::string& line);

private:
    struct Item {
        Take take;
        std::string text;
    };
    void Complete(Take take);

    int m_fd;
    std::deque<Item> m_lines;
    std::string m_partial;
    bool m_ended = false;
    bool m_discarding = false;  // inside a line that overran MAX_LINE, up to its end
};
