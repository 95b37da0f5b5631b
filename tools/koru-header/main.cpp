// koru-header: writes the parts of the public header koru.h that come from the component's
// tables (the error codes, the Result values, the properties), or checks that koru.h holds
// them as the tables say. `make koru-header` rewrites koru.h; a test runs the check. It
// includes the tables only, not the library or koru.h, so it builds while koru.h is out of date.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// koru.h itself is kept out (its guard set first): the tables' headers include it for the
// enums made from them, which are what this program writes.
#define KORU_KORU_H
#include "control/KoruMembers.h"
#include "messages/LocalModeResultView.h"
#include "support/ErrorCodes.h"

namespace {

struct Line {
    std::string name;
    long value;
    std::string comment;
};

struct Block {
    const char* title;
    const char* type;
    std::vector<Line> lines;
};

std::string PropertyComment(const char* type, const char* access, const char* note) {
    std::string comment = std::string(type) == "Text" ? "TEXT " : "INT ";
    const std::string how = access;
    comment += how == "Get" ? "get" : how == "Put" ? "set" : "get, set";
    if (note[0] != '\0') comment += std::string(": ") + note;
    return comment;
}

std::vector<Block> Blocks() {
    Block errors{"error codes", "koru_error_code", {}};
#define KORU_HEADER_ERROR(name, code, meaning, check) errors.lines.push_back({#name, code, meaning});
    KORU_ERROR_CODES(KORU_HEADER_ERROR)
#undef KORU_HEADER_ERROR
    errors.lines.push_back({"KORU_ERR_SOCKET_FIRST", KORU_SOCKET_CODES_FIRST,
                            "a socket error on the router link: the Winsock code, up to KORU_ERR_SOCKET_LAST"});
    errors.lines.push_back({"KORU_ERR_SOCKET_LAST", KORU_SOCKET_CODES_LAST, ""});

    Block results{"Result values", "koru_result_code", {}};
#define KORU_HEADER_RESULT(name, value, meaning) results.lines.push_back({#name, value, meaning});
    KORU_RESULT_CODES(KORU_HEADER_RESULT)
#undef KORU_HEADER_RESULT

    Block properties{"properties", "koru_property", {}};
#define KORU_HEADER_PROPERTY(dispidName, cName, dispid, member, type, access, note) \
    properties.lines.push_back({#cName, dispid, PropertyComment(#type, #access, note)});
    KORU_PROPERTIES(KORU_HEADER_PROPERTY)
#undef KORU_HEADER_PROPERTY
    return {errors, results, properties};
}

std::string Opening(const Block& block) {
    return std::string("/* Generated from the table of ") + block.title + " by `make koru-header`: edit the table. */\n";
}

std::string Closing(const Block& block) { return std::string("/* End of the generated ") + block.title + ". */\n"; }

std::string Body(const Block& block) {
    std::size_t width = 0;
    for (const Line& line : block.lines) {
        const std::size_t length = line.name.size() + 3 + std::to_string(line.value).size() + 1;
        if (length > width) width = length;
    }
    std::string text = std::string("typedef enum ") + block.type + " {\n";
    for (std::size_t i = 0; i < block.lines.size(); ++i) {
        const Line& line = block.lines[i];
        std::string entry = "    " + line.name + " = " + std::to_string(line.value);
        if (i + 1 < block.lines.size()) entry += ",";
        if (!line.comment.empty()) entry += std::string(width + 4 - entry.size() + 1, ' ') + "/* " + line.comment + " */";
        text += entry + "\n";
    }
    return text + "} " + block.type + ";\n";
}

// Puts each block's body between its opening and closing lines; false with the reason when
// a block's lines are not in the header.
bool Replace(std::string& header, const Block& block, std::string* why) {
    const std::string opening = Opening(block);
    const std::string closing = Closing(block);
    const std::size_t start = header.find(opening);
    const std::size_t end = start == std::string::npos ? start : header.find(closing, start);
    if (end == std::string::npos) {
        *why = "koru.h has no lines \"" + opening.substr(0, opening.size() - 1) + "\" ... \"" +
               closing.substr(0, closing.size() - 1) + "\"";
        return false;
    }
    header.replace(start + opening.size(), end - start - opening.size(), Body(block));
    return true;
}

int Usage() {
    std::cerr << "usage: koru-header --check|--write PATH/koru.h\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Usage();
    const std::string mode = argv[1];
    if (mode != "--check" && mode != "--write") return Usage();
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "koru-header: cannot read " << argv[2] << "\n";
        return 2;
    }
    std::ostringstream read;
    read << in.rdbuf();
    const std::string header = read.str();
    std::string wanted = header;
    for (const Block& block : Blocks()) {
        std::string why;
        if (!Replace(wanted, block, &why)) {
            std::cerr << "koru-header: " << why << "\n";
            return 1;
        }
    }
    if (mode == "--write") {
        if (wanted == header) return 0;
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << wanted;
        return out ? 0 : 1;
    }
    if (wanted == header) return 0;
    std::cerr << "koru-header: " << argv[2]
              << " is out of date with the component's tables; run `make koru-header`. It should read:\n";
    for (const Block& block : Blocks()) std::cerr << Opening(block) << Body(block) << Closing(block);
    return 1;
}
