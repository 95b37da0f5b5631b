// Hides card data and host payloads in the serial link's frame trace before the bytes are
// rendered. The comm thread calls it for every read it traces and the sending thread for
// every frame it writes; it keeps no state and writes only the caller's output buffer, so
// the bytes handed on stay as received.
//
// What a traced message shows, by its command code:
// - local mode ('D'): the card data field (from position 5 up to its ';') only its last four
//   characters; the time stamp after it as it is when it keeps to its 14 characters;
// - send data ('I'): the header (positions 1 to 10) as it is; a host request ("10") from
//   position 16 and a host reply ("11") from position 11 replaced whole, because a host
//   payload may carry card data in forms no digit rule sees;
// - transfer card data ('R'): everything after the command code replaced;
// - transfer amount ('Q'): the header (positions 1 to 61) as it is when it keeps to its
//   layout of digit fields, and the free text and the details from position 62 by the digit
//   rule on their own; a header out of its layout is free text as well;
// - display and receipt texts ('A', 'B') from position 3, the rest of every other message,
//   and bytes outside any frame: the digit rule of CardNumberScanner;
// - a body longer than the receiver takes: nothing from where it overflows until a frame
//   opens again, since where it would have ended cannot be told.
class SerialTraceMask {
public:
    // One whole application message, command code first: `out` (length bytes) receives it
    // masked.
    static void MaskMessage(const unsigned char* message, int length, unsigned char* out);

    // Serial line bytes (DLE STX, body with doubled DLEs, DLE ETX, LRC). `held` are the bytes
    // received earlier that `chunk` continues (may be empty); `out` (chunkLength bytes)
    // receives the chunk masked. What is still open at the end of what was seen may go on
    // in bytes not yet received, so nothing of it is shown that could turn out to be hidden:
    // an open card data field is masked whole, an open run of digits from its seventh digit.
    static void MaskFrames(const unsigned char* held, int heldLength, const unsigned char* chunk, int chunkLength,
                           unsigned char* out);
};
