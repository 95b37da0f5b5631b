// Counts of the process's threads and open descriptors, taken before and after a test that
// starts threads or opens sockets, to show that everything it started has ended.
#pragma once

int TcpThreadCount();
// The count to compare with at the end of a test: a sanitizer starts a helper thread of its
// own with the first thread of the process, so one thread is started and joined first.
int TcpThreadBaseline();
int TcpOpenDescriptorCount();
// Waits up to the time for the thread count to fall to `expected`; the final count.
int TcpWaitForThreadCount(int expected, int timeoutMs = 3000);
