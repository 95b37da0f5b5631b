"""How the package shows card data it prints (the repr of Result and Event): the same rule
as the library's trace. A card number keeps its first six and last four digits; the
result's card field its last four characters. The attributes themselves stay as the
terminal sent them."""

_MIN, _MAX, _FIRST, _LAST = 13, 19, 6, 4
_TIMESTAMP_WIDTH = 14


def _passes_luhn(digits: str) -> bool:
    total = 0
    for i, digit in enumerate(reversed(digits)):
        value = ord(digit) - 48
        if i % 2 == 1:
            value = value * 2 - 9 if value > 4 else value * 2
        total += value
    return total % 10 == 0


def card_numbers(text: str) -> str:
    """Every window of 13 to 19 digits that passes the Luhn check, in a run of any length
    and in groups parted by single spaces, dashes or dots, unless all zeros: hidden from its
    seventh to its fifth from last digit; then the digits behind an '=' or 'D' straight
    after it (track data)."""
    shown = list(text)
    held = []            # (digit, index) of the run's last _MAX digits
    count = zeros = 0
    separator = number = tail = False
    for index, character in enumerate(text):
        if "0" <= character <= "9":
            if tail:
                shown[index] = "*"
                continue
            separator = False
            held = (held + [(character, index)])[-_MAX:]
            count += 1
            zeros = zeros + 1 if character == "0" else 0
            digits = "".join(digit for digit, _ in held)
            for length in range(_MIN, len(held) + 1):
                start = len(held) - length
                if length <= zeros or not _passes_luhn(digits[start:]):
                    continue
                number = True
                for _, at in held[start + _FIRST:len(held) - _LAST]:
                    shown[at] = "*"
            continue
        if count and not separator and not tail:
            if character in " -.":
                separator = True
                continue
            if character in "=D" and number:
                held, count, zeros, separator, number, tail = [], 0, 0, False, False, True
                continue
        held, count, zeros, separator, number, tail = [], 0, 0, False, False, False
    return "".join(shown)


def card_field(card_data: str) -> str:
    """The result's card field: its last four characters."""
    return "*" * (len(card_data) - _LAST) + card_data[-_LAST:] if len(card_data) > _LAST else card_data


def local_mode_result_data(data: str) -> str:
    """The local mode message: the card field (from the fifth character to its ';') by
    card_field, a time stamp of 14 characters after it as it is, the rest by card_numbers."""
    if len(data) <= 4:
        return data
    end = data.find(";", 4)
    if end < 0:
        return data[:4] + card_field(data[4:])
    rest = end + 1
    stamp_end = data.find(";", rest)
    if stamp_end - rest == _TIMESTAMP_WIDTH:
        rest = stamp_end
    return data[:4] + card_field(data[4:end]) + data[end:rest] + card_numbers(data[rest:])
