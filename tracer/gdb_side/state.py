"""State: everything the tracer's concerns share across stops, held in one
object (the Tracer, made of the concerns' classes) and set up here in
groups by the concern that keeps each field, with what the field holds.

A concern reads the others' fields freely but writes only its own, except
where one concern's work starts another's afresh: run() (__init__.py)
fills in the heap, the memory and the input once the program runs;
recording.record starts each step's readings (values.py's and paths.py's)
and takes the stepping marks it consumes; blocks.render_blocks starts each
of its rounds from the frames' readings; ending.finish_run takes the
breakpoints away once main has returned. recording.record writes a step's
text itself, past program_io.send, to spare a call per step."""

import codecs
import os

import gdb
from steps import StepEncoder  # beside the package: tracing.py puts the tracer's folder on gdb's path

from .config import CONFIG
from .decode import Layouts


class State:
    """The tracer's shared state, and the one way to read the program's memory."""

    def __init__(self):
        # The settings: the program's files and the limits of the run.
        self.sources = [os.path.realpath(path) for path in CONFIG["sources"]]
        self.many_files = len(self.sources) > 1
        self.max_steps = CONFIG["max_steps"]
        self.max_depth = CONFIG["max_depth"]
        self.max_bytes = CONFIG["max_mebibytes"] << 20
        self.memory = None  # the running program's Memory

        # program_io.py: the messages to trace.py, the program's output and input.
        self.out = os.fdopen(CONFIG["fd"], "w", encoding="utf-8", closefd=True)
        os.set_inheritable(CONFIG["fd"], False)
        self.sent = 0
        self.flushed = 0.0
        self.output = b""
        self.output_fd = None
        self.output_text = ""
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.inputs = []  # [position in the output, text read], in the order read
        self.input_read = 0
        self.input_file = None

        # stepping.py: breakpoints, line tables, returns, gdb's events.
        self.tables = {}  # symtab file name -> (line table, its lines sorted, as a set)
        self.linetable, self.code_lines_sorted, self.code_lines = None, [], set()  # see use_table
        self.breakpoints = []
        self.main_return_breakpoint = None
        self.exit_breakpoint = None  # on libc's _exit (Ending.watch_exit)
        self.at_exit = False  # stopped there
        self.unfreed = []  # what an exit the program called left unreleased: see Ending.exit_called
        self.pass_starts = set()
        self.closing_lines = set()  # (file, line) of the functions' closing braces: see is_new_stop
        self.early_ends = set()
        self.line_starts = {}
        self.function_pcs = {}  # a function's start -> its line-table entries
        self.call_starts = set()  # see watch_lines
        self.called = []  # the frames CallBreakpoints saw made since the last step
        self.return_sites = {}  # the address after a call -> its ReturnSite
        self.dormant = {}  # an entry a library call returns to -> its disabled LineBreakpoint: see watch_lines
        self.watches = set()  # the ReturnWatches made
        self.pending_return = None
        # The stops of each kind so far, for the benchmark: written to the
        # file LINKDEMOS_TRACE_STOPS names when the run ends.
        self.stop_counts = {"line": 0, "call": 0, "return site": 0, "return watch": 0, "real": 0}
        self.frame_only = set()  # see frame_only_paths
        self.last_stop = None  # (frames, (file, line), pc) of the last stop: see is_new_stop
        self.went_round = False
        # Whether the program may have written more than its running frame
        # since the last step: at_line's finding, for record
        self.written = True
        self.threaded = False  # whether the program has made a thread, which may write anything
        self.pending_end = None  # the end a line breakpoint found, for loop() to send
        self.failure = None  # an exception raised in a line breakpoint's stop()
        self.signal = None
        self.exit_code = None
        self.exited = False
        self.main_returned = False

        # frames.py: which frames are the program's, and where they stand.
        self.program_files = {}
        self.made = {}
        self.frame_kinds = {}  # (pc, newest) -> (is_program, is_main): see program_frames
        self.positions = {}  # (pc, newest) -> (gdb.Symtab_and_line, function name): see position
        self.frame_keys = []  # see program_frames
        self.newest_is_program = False  # program_frames's finding for the newest frame
        self.kept_memo = (None, None, 0, 0)  # (frames, stack, len(called), kept_frames's answer)

        # recording.py: the steps written, and the frames as they stood at the last.
        # [gdb.Frame, line, line -> the record() it was last left at, block's
        # ranges -> the record() that entered it last], oldest first
        self.stack = []
        self.records = 0  # record() calls so far, the clock of those two
        self.hidden = set()  # (name, line) of the newest frame's variables not declared yet
        self.lost_for_good = set()  # serials of the live blocks found lost
        # exceptions (stepping.py): the ThrowBreakpoint's kind that stopped the
        # program; what the last throw threw (until a step says it) and the
        # same kept for a rethrow; the program's frames when it threw; an
        # exception object's address -> (its type, its what() text); whether
        # the tracer is calling a function of the program's
        self.exception_stop = None
        self.thrown = None
        self.last_thrown = None
        self.throw_frames = []
        self.exceptions = {}
        self.calling = False
        self.recorded = None  # the steps recorded, once the step limit let the program run on
        self.steps = 0
        self.last_step = None
        self.last_line = None
        self.globals = []
        self.global_names = []
        self.scope_symbols = {}  # the ranges of a block and those around it -> its variables, in order
        self.frame_blocks = {}  # program_frames's (pc, newest) -> (the blocks' ranges, the blocks): see scope
        self.symbol_facts_found = {}  # a scope's gdb.Symbol -> (its value's Plan or None, type): see symbol_facts
        # (the lowest address, the end) of the locals variable() read from
        # their bytes, while a frame's are read; id(stack entry) -> that
        # span at the last step; (address, bytes) read at this stop, which
        # read() gives from while a frame's locals are read
        self.locals_span = None
        self.locals_spans = {}
        self.read_ahead = None
        self.quiet_step = False  # not written, for the step being recorded (see record)
        self.encoder = StepEncoder(CONFIG["keyframe_every"])

        # causes.py: serial -> who released the block (note_releases)
        self.releases = {}
        self.local_return = None  # the newest frame's return of a local's address, till its call returns
        self.local_returns = []  # those returns, once the call returned
        self.moved_now = {}  # "b1" -> "b3": the blocks realloc moved since the last step

        # invalidation.py: the variables a vector's erase or insert noted since
        # the last step, and those shown invalid (note_shift's entries).
        self.shifted = []
        self.invalid = []

        # faults.py: the locals each function's entry fills (unset.py).
        self.function_blocks = {}  # a function's start -> its blocks (blocks_of)
        self.function_pointers = {}  # a function's start -> locals_of's answer

        # values.py and paths.py: what the values read at this step found.
        self.places = []  # (address, size, type, place) of the variables of this step
        self.pending = []  # pointers into blocks, finished by resolve()
        self.iterators = {}  # id of a pending pointer an iterator is shown as -> of a map's
        self.elements = []  # (address, size, type, place, path) of containers' elements
        self.containers = []  # (address, size, (place, path)) of containers read
        self.claimed = {}  # serial -> (place, path) of the container that holds the block
        self.uses = {}  # serial -> the number of shared_ptrs that share the block
        self.frame_uses = {}
        # (block or None for a variable, block) for each pointer read: what
        # the values shown reach, before any scan for lost blocks
        self.edges = []
        self.source_now = None
        self.string_buffers = set()  # serials of the blocks that hold a string's characters, this step
        self.paths = {}  # see path_in_type
        # When each step began to be recorded, for the benchmark: written to
        # the file LINKDEMOS_TRACE_STEP_TIMES names when the run ends.
        self.step_times = [] if os.environ.get("LINKDEMOS_TRACE_STEP_TIMES") else None
        # variables.py: how each type of variable is read, and the values
        # kept with the bytes they were read from.
        self.plans = {}  # str(type) -> [(gdb.Type, its Plan or None)]
        self.kept_values = {}  # (address, Plan) -> (the bytes, the value shown)

        # blocks.py: the heap's blocks, their learnt types and the kept drawings.
        self.heap = None
        # serial -> (gdb.Type or None for text, offset of the first element,
        # whether it holds one object only: make_shared's block)
        self.learned = {}
        self.learned_now = False
        self.learned_version = 0  # how many times learned has changed
        self.learned_all = (None, False)  # (heap.seen, learned_version), all_learned's answer
        self.callers = {}  # an allocation's caller -> whether it is the program's code
        self.layouts = Layouts()
        self.block_cache = {}  # serial -> what cached_block keeps
        self.spans = {}  # serial -> (its learnt entry, its Layout or None, the bytes read_blocks reads)
        self.last_read = (None, None, {})
        # (heap.seen, learned_version), read_blocks's ranges, their blocks, and
        # the one range that holds them all, or None
        self.wanted = (None, [], [], None)
        self.reused, self.fresh = [], []
        self.keepable = True
        self.block_bytes = {}  # serial -> the block's bytes, read this round
        # (kept_key, blocks, their edges, reused, the blocks they point at)
        # when every block was kept from the step before: see render_blocks
        self.all_kept = None
        self.library_parts = (None, [])  # (heap.seen, learned_version), the blocks render_blocks gives no owner
        self.kept_edges = None  # where render_blocks put the kept blocks' edges, this step
        self.live_order = (None, [])  # (heap.seen, the live blocks' serials in order)
        self.maker_marks = {}  # "b3" -> (its drawing, the same marked with "made"): see mark_makers

        # reach.py: where the scan for lost blocks looks.
        self.roots = []
        self.stack_top = None
        # A data section's start -> (low, high, its bytes, its words in [low, high)): see root_words_between
        self.root_words = {}
        # (all_kept, block -> the blocks it reaches through blocks, the blocks' edges by source)
        self.closures = (None, {}, {})

        # ending.py
        self.ended = False

    def read(self, address, size):
        """The bytes at address; gdb.MemoryError where they cannot be read."""
        ahead = self.read_ahead
        if ahead is not None and ahead[0] <= address and address + size <= ahead[0] + len(ahead[1]):
            return ahead[1][address - ahead[0]:address - ahead[0] + size]
        if size > 0:
            # Memory.read_whole's read of one range, without its calls: the
            # tracer reads a dozen ranges a step this way.
            if self.memory.file is not None:
                try:
                    data = os.pread(self.memory.file, size, address)
                except OSError:
                    data = b""
                if len(data) == size:
                    return data
            else:
                data = self.memory.read_whole([(address, size)])
                if data is not None:
                    return data
        return bytes(gdb.selected_inferior().read_memory(address, size))
