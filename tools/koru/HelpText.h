// The text of `koru --help`: every option and command with its arguments, the output and
// the exit statuses. Printed by the main thread.
#pragma once

extern const char KORU_HELP_TEXT[];
