"""Reading the stopped program's memory in bulk: many ranges in one system
call (process_vm_readv) or one read of /proc/PID/mem, gdb's reads where
those are refused, and memory as 8-byte words. Knows nothing of blocks or
types; the other modules read a range through State.read, which uses it."""

import ctypes
import os
import struct

import gdb


def words(data):
    """The 8-byte words of data, as valgrind reads memory for pointers."""
    whole = len(data) // 8 * 8
    return struct.unpack(f"<{whole // 8}Q", data[:whole])


class Memory:
    """Reads many ranges of the stopped program's memory in one system call
    (process_vm_readv), far faster than a read through gdb for each; gdb's
    reads where that call is refused."""

    IOV_MAX = 1024

    def __init__(self, pid):
        self.pid = pid
        try:
            call = ctypes.CDLL(None, use_errno=True).process_vm_readv
        except (OSError, AttributeError):
            call = None
        else:
            call.restype = ctypes.c_ssize_t
            call.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p,
                             ctypes.c_ulong, ctypes.c_ulong]
        self.call = call
        self.last_packed = (None, [])
        try:
            self.file = os.open(f"/proc/{pid}/mem", os.O_RDONLY | os.O_CLOEXEC)
        except OSError:
            self.file = None

    def read_many(self, ranges):
        """The bytes of each (address, length), or None when one cannot be read."""
        whole = self.read_whole(ranges)
        if whole is not None:
            return self.split(ranges, whole)
        try:
            return [bytes(gdb.selected_inferior().read_memory(address, length)) for address, length in ranges]
        except gdb.MemoryError:
            return None

    @classmethod
    def pack(cls, ranges):
        """ranges as the system call takes them, in parts of at most IOV_MAX:
        [(count, total length, packed ranges)]."""
        parts = []
        for first in range(0, len(ranges), cls.IOV_MAX):
            part = ranges[first:first + cls.IOV_MAX]
            total = sum(length for _address, length in part)
            remote = struct.pack(f"<{2 * len(part)}Q", *(number for pair in part for number in pair))
            parts.append((len(part), total, remote))
        return parts

    def packed(self, ranges):
        """pack(ranges), kept while the caller asks for the same list of many
        again (read_blocks keeps it while no block or type changes)."""
        if len(ranges) == 1:
            address, length = ranges[0]
            return [(1, length, struct.pack("<QQ", address, length))]
        if self.last_packed[0] is not ranges:
            self.last_packed = (ranges, self.pack(ranges))
        return self.last_packed[1]

    def read_whole(self, ranges):
        """The bytes of all ranges, one after another, or None."""
        return self.read_packed(ranges, None if len(ranges) == 1 else self.packed(ranges))

    def read_packed(self, ranges, parts):
        """read_whole(ranges), given pack(ranges) as parts (a caller that
        reads the same ranges again keeps their packed form itself)."""
        if len(ranges) == 1 and self.file is not None:
            # One range: a read of /proc/PID/mem, which gdb may read as the
            # program's tracer, costs half of process_vm_readv.
            address, length = ranges[0]
            try:
                data = os.pread(self.file, length, address)
            except OSError:
                return None
            return data if len(data) == length else None
        if self.call is None:
            return None
        if parts is None:
            parts = self.pack(ranges)
        found = []
        for count, total, remote in parts:
            buffer = ctypes.create_string_buffer(max(total, 1))
            local = struct.pack("<QQ", ctypes.addressof(buffer), total)
            if self.call(self.pid, local, 1, remote, count, 0) != total:
                if ctypes.get_errno() in (1, 38):  # EPERM, ENOSYS: never allowed here
                    self.call = None
                return None
            found.append(buffer.raw[:total])
        return b"".join(found)

    @staticmethod
    def split(ranges, whole):
        found, offset = [], 0
        for _address, length in ranges:
            found.append(whole[offset:offset + length])
            offset += length
        return found
