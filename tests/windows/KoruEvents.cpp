// Two processes and one event name: "wait NAME FILE" creates an event of that name through
// the platform layer, writes FILE once it waits, and prints "woken" when another process
// set it within 3 s, else "alone"; "set NAME" creates an event of that name and sets it.
// The Wine runner starts a waiter and a setter: the component's events must stay private to
// their process, so the waiter is alone.
#include <cstdio>
#include <cstring>

#include "platform/Event.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    platform::HANDLE event = platform::CreateEventA(false, false, argv[2]);
    if (event == nullptr) return 3;
    if (std::strcmp(argv[1], "set") == 0) {
        platform::SetEvent(event);
        platform::CloseHandle(event);
        return 0;
    }
    if (std::strcmp(argv[1], "wait") != 0 || argc < 4) return 2;
    std::FILE* ready = std::fopen(argv[3], "w");
    if (ready == nullptr) return 4;
    std::fclose(ready);
    const platform::DWORD waited = platform::WaitForSingleObject(event, 3000);
    std::printf("%s\n", waited == platform::WAIT_OBJECT_0 ? "woken" : "alone");
    platform::CloseHandle(event);
    return 0;
}
