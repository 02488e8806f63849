// Linked into a program traced by trace.py: replaces the global operator new
// and delete so that every heap block gets an allocation serial and every
// allocation and release lands in a log that the tracer's gdb side reads from
// memory at each stop. Built without debug information, so the tracer never
// stops in here.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

namespace {

enum : std::uint64_t { kNew = 0, kNewArray = 1, kDelete = 2 };

// The gdb side reads these with fixed offsets (see gdb_side.py): keep the
// layout of both structs as it is.
struct Event {
    std::uint64_t kind;
    std::uint64_t serial;
    std::uint64_t address;
    std::uint64_t size;
};

struct Header {
    std::uint64_t magic;
    std::uint64_t serial;
    std::uint64_t size;
    std::uint64_t freed;
};

// Marks a header that operator new wrote.
constexpr std::uint64_t kMagic = 0x7472616365686561;

}  // namespace

extern "C" {
// The log: events[0..count) in the order they happened.
struct TracerHeapLog {
    std::uint64_t count;
    std::uint64_t capacity;
    Event* events;
} tracer_heap_log = {0, 0, nullptr};
}

namespace {

std::uint64_t next_serial = 1;

[[noreturn]] void fail(const char* message) {
    static_cast<void>(std::fputs(message, stderr));
    std::abort();
}

void log_event(std::uint64_t kind, std::uint64_t serial, const void* address, std::size_t size) {
    TracerHeapLog& log = tracer_heap_log;
    if (log.count == log.capacity) {
        std::uint64_t capacity = log.capacity == 0 ? 256 : log.capacity * 2;
        // realloc, not new: the log must not log itself.
        void* grown = std::realloc(log.events, capacity * sizeof(Event));
        if (grown == nullptr) {
            fail("tracer: out of memory for the heap log\n");
        }
        log.events = static_cast<Event*>(grown);
        log.capacity = capacity;
    }
    log.events[log.count] = Event{kind, serial, reinterpret_cast<std::uintptr_t>(address), size};
    ++log.count;
}

// The header sits right before the block, in an area of `align` bytes, so
// the block keeps the alignment it asked for.
void* allocate(std::size_t size, std::size_t align, std::uint64_t kind) noexcept {
    if (align < alignof(std::max_align_t)) {
        align = alignof(std::max_align_t);
    }
    std::size_t prefix = (sizeof(Header) + align - 1) / align * align;
    if (size > SIZE_MAX - prefix - align) {
        return nullptr;
    }
    // At least one byte, so that every block has an address of its own.
    std::size_t total = (prefix + (size == 0 ? 1 : size) + align - 1) / align * align;
    void* base = std::aligned_alloc(align, total);
    if (base == nullptr) {
        return nullptr;
    }
    char* block = static_cast<char*>(base) + prefix;
    std::uint64_t serial = next_serial++;
    *reinterpret_cast<Header*>(block - sizeof(Header)) = Header{kMagic, serial, size, 0};
    log_event(kind, serial, block, size);
    return block;
}

void* allocate_or_throw(std::size_t size, std::size_t align, std::uint64_t kind) {
    for (;;) {
        if (void* block = allocate(size, align, kind)) {
            return block;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

// A released block is never given back to the C library, so its address is
// never reused while the program runs: a pointer into it stays recognisably
// dangling. The header catches a second delete and a delete of a pointer
// that new never returned, which the C library would also have refused.
void release(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    auto* header = reinterpret_cast<Header*>(static_cast<char*>(block) - sizeof(Header));
    if (header->magic != kMagic) {
        fail("delete: the pointer was not returned by new\n");
    }
    if (header->freed != 0) {
        fail("delete: the block was already deleted (double delete)\n");
    }
    header->freed = 1;
    log_event(kDelete, header->serial, block, static_cast<std::size_t>(header->size));
}

// Output goes out at once, so each line of output lands on the step that
// wrote it; unitbuf keeps that true after std::ios::sync_with_stdio(false).
__attribute__((init_priority(101))) std::ios_base::Init streams;  // NOLINT(cert-err58-cpp)

__attribute__((constructor(102))) void unbuffer_output() {
    static_cast<void>(std::setvbuf(stdout, nullptr, _IONBF, 0));
    std::cout.setf(std::ios_base::unitbuf);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate_or_throw(size, 0, kNew);
}
void* operator new[](std::size_t size) {
    return allocate_or_throw(size, 0, kNewArray);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return allocate_or_throw(size, static_cast<std::size_t>(align), kNew);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return allocate_or_throw(size, static_cast<std::size_t>(align), kNewArray);
}
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size, 0, kNew);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size, 0, kNewArray);
}
void* operator new(std::size_t size, std::align_val_t align,
                   const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size, static_cast<std::size_t>(align), kNew);
}
void* operator new[](std::size_t size, std::align_val_t align,
                     const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size, static_cast<std::size_t>(align), kNewArray);
}

void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t /*align*/) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t /*align*/) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t /*size*/, std::align_val_t /*align*/) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t /*size*/, std::align_val_t /*align*/) noexcept {
    release(block);
}
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t /*align*/,
                     const std::nothrow_t& /*tag*/) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t /*align*/,
                       const std::nothrow_t& /*tag*/) noexcept {
    release(block);
}
