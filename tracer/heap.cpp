// Linked into a program traced by trace.py: replaces the global operator new
// and delete, and (through the linker's --wrap) the program's own calls of
// malloc, calloc, realloc, free, strdup and strndup, so that every heap block
// gets an allocation serial and every allocation and release lands in a log
// that the tracer's gdb side reads from memory at each stop. Built without
// debug information, so the tracer never stops in here.
//
// Every block has pages of its own: a page for its header, the block's
// pages with the block ending exactly at their end, and an inaccessible
// guard page after it. A read or write past the block's end faults at once,
// and a released block's pages become inaccessible, so that a use after
// delete or free faults on its line too. Released memory is never reused.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

extern "C" {
void* __real_realloc(void* block, std::size_t size);
void __real_free(void* block);
}

namespace {

// How a block was made and how it was released; the gdb side knows these.
enum : std::uint64_t {
    kNew = 0,
    kNewArray = 1,
    kRelease = 2,
    kMalloc = 3,
};
enum : std::uint64_t { kByDelete = 0, kByDeleteArray = 1, kByFree = 3 };

// The gdb side reads these with fixed offsets (see gdb_side.py): keep the
// layout of the structs as it is.
struct Event {
    std::uint64_t kind;
    std::uint64_t serial;
    std::uint64_t address;
    std::uint64_t size;
    // Where the allocation was called from; for a release, the serial of the
    // block realloc moved it to, or 0.
    std::uint64_t caller;
};

struct Header {
    std::uint64_t magic;
    std::uint64_t serial;
    std::uint64_t size;
    std::uint64_t freed;
    std::uint64_t made_by;
    std::uint64_t pages;  // the whole mapping, header and guard pages included
};

// Marks a header that this allocator wrote.
constexpr std::uint64_t kMagic = 0x7472616365686561;

}  // namespace

extern "C" {
// The log: events[0..count) in the order they happened.
struct TracerHeapLog {
    std::uint64_t count;
    std::uint64_t capacity;
    Event* events;
} tracer_heap_log = {0, 0, nullptr};

// The fault that stopped the program, when this allocator stopped it:
// kind 1 a second release, 2 a release of what no allocation returned,
// 3 a release that does not match the allocation (delete of new[], ...).
struct TracerHeapError {
    std::uint64_t kind;
    std::uint64_t serial;
    std::uint64_t address;
    std::uint64_t made_by;
    std::uint64_t released_by;
} tracer_heap_error = {0, 0, 0, 0, 0};
}

namespace {

std::uint64_t next_serial = 1;

[[noreturn]] void fail(const char* message) {
    static_cast<void>(std::fputs(message, stderr));
    std::abort();
}

[[noreturn]] void fault(std::uint64_t kind, std::uint64_t serial, const void* address,
                        std::uint64_t made_by, std::uint64_t released_by, const char* message) {
    tracer_heap_error = TracerHeapError{kind, serial, reinterpret_cast<std::uintptr_t>(address),
                                        made_by, released_by};
    fail(message);
}

void log_event(std::uint64_t kind, std::uint64_t serial, const void* address, std::size_t size,
               const void* caller) {
    TracerHeapLog& log = tracer_heap_log;
    if (log.count == log.capacity) {
        std::uint64_t capacity = log.capacity == 0 ? 256 : log.capacity * 2;
        // The C library's own realloc: the log must not log itself.
        void* grown = __real_realloc(log.events, capacity * sizeof(Event));
        if (grown == nullptr) {
            fail("tracer: out of memory for the heap log\n");
        }
        log.events = static_cast<Event*>(grown);
        log.capacity = capacity;
    }
    log.events[log.count] = Event{kind, serial, reinterpret_cast<std::uintptr_t>(address), size,
                                  reinterpret_cast<std::uintptr_t>(caller)};
    ++log.count;
}

std::size_t page_size() {
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// The set of every block address handed out, live or released, so that a
// release can tell a block of ours from any other pointer without touching
// memory that may not be mapped. Open addressing, in pages of its own.
struct Blocks {
    std::uintptr_t* slots = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
};
Blocks blocks;

std::size_t slot_of(std::uintptr_t address, std::size_t capacity) {
    return static_cast<std::size_t>((address >> 4) * 0x9E3779B97F4A7C15ULL) & (capacity - 1);
}

bool insert_block(std::uintptr_t address) {
    if ((blocks.used + 1) * 2 > blocks.capacity) {
        std::size_t capacity = blocks.capacity == 0 ? 1024 : blocks.capacity * 2;
        void* memory = mmap(nullptr, capacity * sizeof(std::uintptr_t), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            return false;
        }
        auto* slots = static_cast<std::uintptr_t*>(memory);
        for (std::size_t i = 0; i < blocks.capacity; ++i) {
            if (std::uintptr_t old = blocks.slots[i]) {
                std::size_t slot = slot_of(old, capacity);
                while (slots[slot] != 0) {
                    slot = (slot + 1) & (capacity - 1);
                }
                slots[slot] = old;
            }
        }
        if (blocks.slots != nullptr) {
            munmap(blocks.slots, blocks.capacity * sizeof(std::uintptr_t));
        }
        blocks.slots = slots;
        blocks.capacity = capacity;
    }
    std::size_t slot = slot_of(address, blocks.capacity);
    while (blocks.slots[slot] != 0) {
        slot = (slot + 1) & (blocks.capacity - 1);
    }
    blocks.slots[slot] = address;
    ++blocks.used;
    return true;
}

bool is_block(std::uintptr_t address) {
    if (blocks.capacity == 0) {
        return false;
    }
    std::size_t slot = slot_of(address, blocks.capacity);
    while (blocks.slots[slot] != 0) {
        if (blocks.slots[slot] == address) {
            return true;
        }
        slot = (slot + 1) & (blocks.capacity - 1);
    }
    return false;
}

Header* header_of(void* block) {
    std::uintptr_t page = page_size();
    std::uintptr_t first = reinterpret_cast<std::uintptr_t>(block) / page * page;
    return reinterpret_cast<Header*>(first - page);
}

// The block ends where its last page ends, so it is aligned only as far as
// its size allows: every object's size is a multiple of its alignment, so
// the largest power of two dividing the size (at most 16) is enough.
void* allocate(std::size_t size, std::size_t align, std::uint64_t kind,
               const void* caller) noexcept {
    std::size_t bytes = size == 0 ? 1 : size;
    if (align == 0) {
        align = alignof(std::max_align_t);
        while (align > 1 && bytes % align != 0) {
            align /= 2;
        }
    }
    std::size_t page = page_size();
    if (bytes > SIZE_MAX / 2 || align > page) {
        return nullptr;
    }
    std::size_t span = (bytes + align - 1) / align * align;
    std::size_t data_pages = (span + page - 1) / page;
    std::size_t pages = data_pages + 2;
    void* memory =
        mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    char* base = static_cast<char*>(memory);
    char* guard = base + (data_pages + 1) * page;
    char* block = guard - span;
    if (mprotect(guard, page, PROT_NONE) != 0 ||
        !insert_block(reinterpret_cast<std::uintptr_t>(block))) {
        munmap(memory, pages * page);
        return nullptr;
    }
    std::uint64_t serial = next_serial++;
    *reinterpret_cast<Header*>(base) = Header{kMagic, serial, size, 0, kind, pages};
    log_event(kind, serial, block, size, caller);
    return block;
}

void* allocate_or_throw(std::size_t size, std::size_t align, std::uint64_t kind,
                        const void* caller) {
    for (;;) {
        if (void* block = allocate(size, align, kind, caller)) {
            return block;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

bool matches(std::uint64_t made_by, std::uint64_t released_by) {
    return made_by == released_by;
}

// Checks a release and makes the block's pages inaccessible. A pointer that
// is not a block's start, a second release and a release of the wrong kind
// stop the program, as the C library or valgrind would have complained.
// moved_to is the serial of the block realloc moved this one's bytes to; the
// log keeps it in the release's caller field, which a release has no use for.
void release(void* block, std::uint64_t released_by, std::uint64_t moved_to = 0) noexcept {
    if (block == nullptr) {
        return;
    }
    auto address = reinterpret_cast<std::uintptr_t>(block);
    if (released_by == kByDelete && !is_block(address)) {
        // new[] of a type with a destructor hands out the address after the
        // element count it keeps: delete of it is a release of the wrong kind.
        for (std::uintptr_t count_size : {std::uintptr_t{8}, std::uintptr_t{16}}) {
            if (address % page_size() >= count_size && is_block(address - count_size)) {
                Header* header = header_of(block);
                if (header->made_by == kNewArray && header->freed == 0) {
                    fault(3, header->serial, block, header->made_by, released_by,
                          "the block was released with the wrong one of delete, delete[] "
                          "and free\n");
                }
            }
        }
    }
    if (!is_block(address)) {
        fault(2, 0, block, 0, released_by,
              released_by == kByFree ? "free(): the pointer was not returned by malloc\n"
                                     : "delete: the pointer was not returned by new\n");
    }
    Header* header = header_of(block);
    if (header->freed != 0) {
        fault(1, header->serial, block, header->made_by, released_by,
              released_by == kByFree ? "free(): the block was already freed (double free)\n"
                                     : "delete: the block was already deleted (double delete)\n");
    }
    if (!matches(header->made_by, released_by)) {
        fault(3, header->serial, block, header->made_by, released_by,
              "the block was released with the wrong one of delete, delete[] and free\n");
    }
    header->freed = 1;
    std::size_t page = page_size();
    std::size_t pages = static_cast<std::size_t>(header->pages);
    mprotect(reinterpret_cast<char*>(header) + page, (pages - 2) * page, PROT_NONE);
    log_event(kRelease, header->serial, block, static_cast<std::size_t>(header->size),
              reinterpret_cast<const void*>(static_cast<std::uintptr_t>(moved_to)));
}

// The program's own variables: its globals (the linker's data and bss) and
// the stack. No allocation ever lies there.
extern "C" char __data_start;  // NOLINT(bugprone-reserved-identifier)
extern "C" char _end;          // NOLINT(bugprone-reserved-identifier)

bool is_program_memory(const void* pointer) noexcept {
    auto address = reinterpret_cast<std::uintptr_t>(pointer);
    char here = 0;
    auto stack = reinterpret_cast<std::uintptr_t>(&here);
    constexpr std::uintptr_t kStack = std::uintptr_t{8} << 20;  // the usual stack limit
    bool on_stack = address > stack - std::min(stack, kStack) && address < stack + kStack;
    bool global = address >= reinterpret_cast<std::uintptr_t>(&__data_start) &&
                  address < reinterpret_cast<std::uintptr_t>(&_end);
    return on_stack || global;
}

void* c_allocate(std::size_t size, const void* caller) noexcept {
    return allocate(size, 0, kMalloc, caller);
}

// Output goes out at once, so each line of output lands on the step that
// wrote it; unitbuf keeps that true after std::ios::sync_with_stdio(false).
// Input is read a byte at a time, so the tracer sees how much has been read.
__attribute__((init_priority(101))) std::ios_base::Init streams;  // NOLINT(cert-err58-cpp)

__attribute__((constructor(102))) void unbuffer_output() {
    static_cast<void>(std::setvbuf(stdout, nullptr, _IONBF, 0));
    static_cast<void>(std::setvbuf(stdin, nullptr, _IONBF, 0));
    std::cout.setf(std::ios_base::unitbuf);
}

}  // namespace

extern "C" {
void* __wrap_malloc(std::size_t size) {
    return c_allocate(size, __builtin_return_address(0));
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    return c_allocate(count * size, __builtin_return_address(0));  // fresh pages are zero
}
void __wrap_free(void* block) {
    if (block != nullptr && !is_block(reinterpret_cast<std::uintptr_t>(block)) &&
        !is_program_memory(block) &&
        reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t) == 0) {
        // Made by the C library's own malloc (getline, asprintf, ...).
        __real_free(block);
        return;
    }
    release(block, kByFree);
}
void* __wrap_realloc(void* block, std::size_t size) {
    if (block == nullptr) {
        return c_allocate(size, __builtin_return_address(0));
    }
    if (!is_block(reinterpret_cast<std::uintptr_t>(block))) {
        return __real_realloc(block, size);
    }
    Header* header = header_of(block);
    if (header->freed == 0 && size == 0) {
        release(block, kByFree);
        return nullptr;
    }
    std::size_t old_size = static_cast<std::size_t>(header->size);
    if (header->freed != 0 || header->made_by != kMalloc) {
        release(block, kByFree);  // stops the program, saying why
    }
    void* grown = c_allocate(size, __builtin_return_address(0));
    if (grown == nullptr) {
        return nullptr;
    }
    std::memcpy(grown, block, old_size < size ? old_size : size);
    release(block, kByFree, header_of(grown)->serial);
    return grown;
}
char* __wrap_strdup(const char* text) {
    std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(c_allocate(length + 1, __builtin_return_address(0)));
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}
char* __wrap_strndup(const char* text, std::size_t most) {
    std::size_t length = strnlen(text, most);
    auto* copy = static_cast<char*>(c_allocate(length + 1, __builtin_return_address(0)));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}
}

void* operator new(std::size_t size) {
    return allocate_or_throw(size, 0, kNew, __builtin_return_address(0));
}
void* operator new[](std::size_t size) {
    return allocate_or_throw(size, 0, kNewArray, __builtin_return_address(0));
}
void* operator new(std::size_t size, std::align_val_t align) {
    return allocate_or_throw(size, static_cast<std::size_t>(align), kNew,
                             __builtin_return_address(0));
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return allocate_or_throw(size, static_cast<std::size_t>(align), kNewArray,
                             __builtin_return_address(0));
}
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size, 0, kNew, __builtin_return_address(0));
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size, 0, kNewArray, __builtin_return_address(0));
}
void* operator new(std::size_t size, std::align_val_t align,
                   const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size, static_cast<std::size_t>(align), kNew, __builtin_return_address(0));
}
void* operator new[](std::size_t size, std::align_val_t align,
                     const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size, static_cast<std::size_t>(align), kNewArray, __builtin_return_address(0));
}

void operator delete(void* block) noexcept {
    release(block, kByDelete);
}
void operator delete[](void* block) noexcept {
    release(block, kByDeleteArray);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
    release(block, kByDelete);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
    release(block, kByDeleteArray);
}
void operator delete(void* block, std::align_val_t /*align*/) noexcept {
    release(block, kByDelete);
}
void operator delete[](void* block, std::align_val_t /*align*/) noexcept {
    release(block, kByDeleteArray);
}
void operator delete(void* block, std::size_t /*size*/, std::align_val_t /*align*/) noexcept {
    release(block, kByDelete);
}
void operator delete[](void* block, std::size_t /*size*/, std::align_val_t /*align*/) noexcept {
    release(block, kByDeleteArray);
}
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept {
    release(block, kByDelete);
}
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept {
    release(block, kByDeleteArray);
}
void operator delete(void* block, std::align_val_t /*align*/,
                     const std::nothrow_t& /*tag*/) noexcept {
    release(block, kByDelete);
}
void operator delete[](void* block, std::align_val_t /*align*/,
                       const std::nothrow_t& /*tag*/) noexcept {
    release(block, kByDeleteArray);
}
