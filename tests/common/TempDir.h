// A fresh folder under the system's temporary folder for one test, removed with its
// contents at the end; optionally made the working folder for the test's duration, so
// "./koru.ini" and relative log paths land inside it.
#pragma once

#include <string>

class TempDir {
public:
    explicit TempDir(bool enter = false);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    void Write(const std::string& name, const std::string& content) const;
    std::string Read(const std::string& name) const;

private:
    std::string m_path;
    std::string m_previous;
};
