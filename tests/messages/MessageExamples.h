// Byte examples of the terminal dialogue, as hex strings with what each one shows. The
// unit tests use them, and each received example can seed a fuzz corpus as it stands.
#pragma once

#include <cstddef>
#include <string>

#include "support/LinkMessage.h"

// One sample message. The strings are literals, so entries can be copied freely without owning
// anything. Tests find entries by name or by index, so renaming or reordering them changes what a
// test uses.
struct MessageExample {
    const char* name;
    const char* hex;
    const char* meaning;
};

// Messages this side builds.
namespace outgoing {
inline constexpr MessageExample kTransferPlain{
    "transfer_plain",
    "5130303030303030303030303030303030303030303132333430303030303030303031323530302020202020202020202020302020202020"
    "202020202020",
    "'Q', OperID 1234, type1 '0' amount 1250, type2 '0' amount not sent, type3 '0' amount not sent: 62 bytes"};
inline constexpr MessageExample kTransferDetailsOnly{
    "transfer_details_only",
    "51303030303030303030303030303030303030303031323334303030303030303030313235303020202020202020202020203020202020"
    "202020202020201C566172652031",
    "as transfer_plain with only the details text \"Vare 1\": FS at position 62"};
// The code is sent with its high byte first: 0x3135 gives 0x31 and 0x35, the characters '1' and
// '5'.
inline constexpr MessageExample kAdministration3135{
    "administration_3135", "5330303030303030303030303030303030303030303030343231351C",
    "'S', OperID 0042, AdmCode 0x3135: ends with '1', '5', FS; 28 bytes"};
inline constexpr MessageExample kSendData17{"send_data_17", "49313732303030303030304142434445",
                                            "'I', iCode 17, last block '2', seven '0', data ABCDE: 16 bytes"};
inline constexpr MessageExample kResponse00{"response_00", "5B30305D", "'[', '0', '0', ']'"};
}  // namespace outgoing

// Messages the terminal sends, grouped by parser.
namespace received {
// The last entry holds a zero byte inside the text, so its length has to come from the byte count;
// a search for a terminator would stop after "AB".
inline constexpr MessageExample kDisplay[] = {
    {"display_min", "4130312058", "A, DU.NO 0, TYPE 1, space, text X: valid, both flags set"},
    {"display_short", "41303120", "A, 0, 1, space: 4 bytes, invalid length, no text"},
    {"display_bad_duno", "4132312056656E74", "DU.NO '2': invalid, text \"Vent\" still copied"},
    {"display_embedded_nul", "413031204142004344", "text AB NUL CD: copied whole"},
};
// The print test takes these entries by index, so a new one belongs at the end.
inline constexpr MessageExample kPrint[] = {
    {"print_both_media", "42202220204B564954544552494E47", "B, space, '\"', space, \" KVITTERING\": both media"},
    {"print_bad_media", "4220232054656B7374", "MEDIA '#': invalid, text \"Tekst\" still copied"},
    {"print_min", "422020205A", "5 bytes: one-character text Z"},
    {"print_short", "42202020", "4 bytes: invalid length, no text"},
};
// Also used by index: two good messages, then one that fails on length and one that fails on its
// end byte.
inline constexpr MessageExample kResponse[] = {
    {"response_00", "5B30305D", "valid, code 00"},
    {"response_03", "5B30335D", "valid, code 03"},
    {"response_long", "5B30305D5D", "5 bytes: invalid length"},
    {"response_bad_end", "5B303029", "end byte ')': traced as 29, invalid"},
};
// The parser tests look these up by name. Index 0 is also the fallback for an unknown name and
// index 3 the base for the out-of-range length test, so both places matter. An amount needs eight
// ';' after the issuer, which is why most of the longer samples end in an empty part.
inline constexpr MessageExample kLocalMode[] = {
    {"local_mode_5", "4420303132", "D, space, '0', '1', '2': valid, IssuerID 12, all else empty"},
    {"local_mode_4", "44203031", "D, space, '0', '1': valid, IssuerID empty"},
    {"local_mode_2", "4420", "2 bytes: invalid length"},
    {"local_mode_seven_separators",
     "4420303132343932353030303030303030303031323B32303236313232323039313530333B313B3132333B3030303030303132333435"
     "363B303034323B30303030303030313235303B",
     "16-digit card, 14-digit timestamp, method '1', session 123, StanAuth 000000123456, 0042, amount 1250 and "
     "seven ';': TotalAmount stays 0"},
    {"local_mode_eight_separators",
     "4420303132343932353030303030303030303031323B32303236313232323039313530333B313B3132333B3030303030303132333435"
     "363B303034323B30303030303030313235303B583B",
     "as seven_separators with an eighth ';' later: TotalAmount 1250"},
    {"local_mode_session_2",
     "4420303132343932353B32303236313232323039313530333B313B31323B3030303030303132333435363B303034323B3030303030"
     "3030313235303B3B",
     "SessionNumber field \"12\": SessionNumber 0"},
    {"local_mode_session_4",
     "4420303132343932353B32303236313232323039313530333B313B313233343B3030303030303132333435363B303034323B303030"
     "30303030313235303B3B",
     "SessionNumber field \"1234\": 123, the '4' starts StanAuth, which stays empty"},
    {"local_mode_card_20",
     "442030313234393235303030303030303030303132333435363B32303236313232323039313530333B313B3132333B303030303030"
     "3132333435363B303034323B30303030303030313235303B3B",
     "20-character card number: first 19 kept, Timestamp holds the 20th character"},
    {"local_mode_missing_separator",
     "4420303132343932353B32303236313232323039313530333B31583132333B3030303030303132333435363B303034323B30303030"
     "303030313235303B3B",
     "'X' after the verification method: traced as missing separator, SessionNumber read after it"},
};
// 1 + 2 + 8 + 6 + 4 = 21 bytes, the one length the status parser accepts.
inline constexpr MessageExample kStatusResponse{"status_response", "6230315445524D3030303153495445303131323334",
                                                "b, status 0 1, terminal TERM0001, site SITE01, version 1234"};
// Eleven header bytes, a space, three time-out digits and another space put the request at
// position 16.
inline constexpr MessageExample kSendDataHost{"send_data_host", "49313032303030303030302030333020484F5354524551",
                                              "iCode 10, time-out 030, request HOSTREQ from position 16"};
}  // namespace received

// Reads two digits per byte and goes by the std::string length, so 00 pairs are kept as real
// bytes. An odd last digit is dropped. Digits are not checked, so the input must be plain hex
// without spaces.
inline std::string BytesFromHex(const char* hex) {
    std::string bytes;
    // Clearing bit 0x20 turns lower case into upper case, so both are accepted. For "4B" the
    // results are 4 and 11, which combine to 4 * 16 + 11 = 75, or 0x4B.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10; };
    for (std::size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        bytes.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return bytes;
}

inline LinkMessage LinkMessageFromBytes(const std::string& bytes) {
    LinkMessage message{};
    // The length is the full input size, even when the input is longer than the record; only the
    // copy below stops at the end of the data. The bytes behind a shorter input stay zero.
    message.length = static_cast<int>(bytes.size());
    for (std::size_t i = 0; i < bytes.size() && i < sizeof message.data; ++i) {
        message.data[i] = static_cast<unsigned char>(bytes[i]);
    }
    return message;
}

inline LinkMessage LinkMessageFromHex(const char* hex) { return LinkMessageFromBytes(BytesFromHex(hex)); }

// The length must lie between 0 and the record size. A negative one would turn into a huge size in
// the cast.
inline std::string BytesOf(const LinkMessage& message) {
    return std::string(reinterpret_cast<const char*>(message.data), static_cast<std::size_t>(message.length));
}
