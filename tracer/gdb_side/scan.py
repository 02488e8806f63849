"""Picking out of memory, read as 8-byte words, the words that fall within
a range of addresses (the heap's, when the tracer looks for lost blocks),
at the speed of a bytes search instead of a Python loop over every word:
the heap's blocks lie close together, so every word that points into them
shares its high bytes, which the rest of memory seldom holds."""

import struct

# Bytes up to which a plain loop over the words is quicker than the search.
SHORT = 256


def words_between(data, low, high):
    """The 8-byte words of data, at offsets from its start that are
    multiples of 8, with low <= word < high, in the order they lie in."""
    whole = len(data) // 8 * 8
    if whole <= SHORT:
        return [word for word in struct.unpack(f"<{whole // 8}Q", data[:whole]) if low <= word < high]
    last = high - 1
    shared = 0  # the high bytes that every word of the range has
    while shared < 8 and (low >> (56 - 8 * shared)) & 0xFF == (last >> (56 - 8 * shared)) & 0xFF:
        shared += 1
    # Looked for without the zeros above them (a user address's top two
    # bytes), which memory is full of and which would slow the search.
    suffix = last.to_bytes(8, "little")[8 - shared:].rstrip(b"\0")
    if len(suffix) < 2:
        return [word for word in struct.unpack(f"<{whole // 8}Q", data[:whole]) if low <= word < high]
    found = []
    skip = 8 - shared
    position = data.find(suffix, skip, whole)
    while position >= 0:
        start = position - skip
        if start % 8 == 0:
            word = int.from_bytes(data[start:start + 8], "little")
            if low <= word < high:
                found.append(word)
        position = data.find(suffix, position + 1, whole)
    return found
