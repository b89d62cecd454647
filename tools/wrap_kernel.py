# SPDX-License-Identifier: BSD-2-Clause
"""Wraps a kernel into a boot image (tools/wrap-kernel runs it).

    tools/wrap-kernel KERNEL OUTPUT (--bss-size N | --elf ELF) [--verbose]

Every input is checked before anything is built. The wrapper's code is built
once, in a tree of its own (wrapper/ under BOOT_BUILD_DIR, default build/),
and again only when its sources change; each wrap compresses its kernel and
links it against that build in a private temporary folder, then writes OUTPUT
through a temporary file beside it, so that OUTPUT is whole or untouched.
"""
import signal
import sys

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopping:
    """The first stop signal ends the wrap with 128 + its number: at once, or
    at the end of a held section (a temporary file made and recorded, a step
    started, a clean-up), so that nothing is left behind. Later signals are
    ignored: they do not cut the clean-up short."""

    def __init__(self):
        self.holds = 0
        self.deferred = None

    def __call__(self, number, frame):
        for sig in STOP_SIGNALS:
            signal.signal(sig, signal.SIG_IGN)
        if self.holds:
            self.deferred = number
        else:
            sys.exit(128 + number)

    def __enter__(self):
        self.holds += 1

    def __exit__(self, *exception):
        self.holds -= 1
        if not self.holds and self.deferred is not None:
            number, self.deferred = self.deferred, None
            sys.exit(128 + number)


# In place of tools/wrap-kernel's first handler from here on.
held = Stopping()
for _sig in STOP_SIGNALS:
    signal.signal(_sig, held)

import contextlib  # noqa: E402 (after the handler, as the rest)
import fcntl
import os
import shlex
import shutil
import stat
import struct
import subprocess
import tempfile
import time
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "image"))
import make_payload  # noqa: E402 (image/ is on the path only from here)

NAME = "wrap-kernel"
USAGE = "usage: tools/wrap-kernel KERNEL OUTPUT (--bss-size N | --elf ELF) [--verbose]"
HELP = USAGE + """

Wraps the raw kernel image KERNEL (entered at its first byte) into the boot
image OUTPUT, with the kernel as its XZ-compressed payload.

  --bss-size N  the kernel's bss size in bytes, decimal or 0x hexadecimal
  --elf ELF     read the bss size from the kernel's 32-bit ARM ELF file
  --verbose     show the build's output
  --help        show this help

Exit status: 0 when OUTPUT is written, 1 for bad input or a failed step,
2 for a bad command line. BOOT_BUILD_DIR names the folder of the build
trees (default: build/ in the source tree); BOOT_JOBS, the number of jobs
that build the wrapper at once."""

VALUE_OPTIONS = ("--bss-size", "--elf")
HEADER_EXT_TABLE_OFFSET = 0x38  # header word: offset of the extension table
EXT_SIZE_WORD_OFFSET = 0x08     # extension table words: where the size word lies...
EXT_KERNEL_BSS_SIZE = 0x0c      # ... and the kernel's bss size
CANNOT_INSTALL = 3  # setup-deps: a missing package that this user cannot install
WRAP_LOCK = "wrap.lock"


class StepFailed(Exception):
    """A step after the checks failed; its output and exit status come with it."""

    def __init__(self, step, output="", status=None):
        super().__init__(step)
        self.output = output
        self.status = status


class WrapFailed(Exception):
    """A failure after the checks that one line tells."""


class Options:
    def __init__(self):
        self.operands = []
        self.values = dict.fromkeys(VALUE_OPTIONS)
        self.verbose = False
        self.help = False


def parse_command_line(argv):
    options = Options()
    args = iter(argv)
    for arg in args:
        name, has_value, value = arg.partition("=")
        if arg == "--":
            options.operands.extend(args)
        elif arg in ("-h", "--help"):
            options.help = True
        elif arg in ("-v", "--verbose"):
            options.verbose = True
        elif name in VALUE_OPTIONS:
            if not has_value:
                value = next(args, None)
                if value is None:
                    raise make_payload.UsageError("%s needs a value (try --help)" % name)
            if options.values[name] is not None:
                raise make_payload.UsageError("%s given twice" % name)
            options.values[name] = value
        elif arg.startswith("-") and arg != "-":
            raise make_payload.UsageError("unknown option '%s' (try --help)" % arg)
        else:
            options.operands.append(arg)
    if options.help:
        return options
    missing = ["KERNEL", "OUTPUT"][len(options.operands):]
    if missing:
        raise make_payload.UsageError("missing %s (try --help)" % " and ".join(missing))
    if len(options.operands) > 2:
        raise make_payload.UsageError("unexpected argument '%s' (try --help)" % options.operands[2])
    make_payload.check_bss_options(options.values["--bss-size"], options.values["--elf"])
    return options


def check_output(output, inputs):
    """OUTPUT must name a regular file or none, in a folder that exists and
    can be written, and none of the inputs. A symbolic link is followed: the
    file that it leads to gets the image. Returns that file's name."""
    if not output:
        raise make_payload.InputError("OUTPUT is an empty name")
    if output.endswith("/") or os.path.isdir(output):
        raise make_payload.InputError("OUTPUT '%s' names a folder, not a file" % output)
    target = os.path.realpath(output) if os.path.islink(output) else output
    folder = os.path.dirname(target) or "."
    if not os.path.exists(folder):
        raise make_payload.InputError("folder '%s' of OUTPUT '%s' does not exist" % (folder, output))
    if not os.path.isdir(folder):
        raise make_payload.InputError("'%s' of OUTPUT '%s' is not a folder" % (folder, output))
    if not os.access(folder, os.W_OK | os.X_OK):
        raise make_payload.InputError("cannot write to folder '%s' of OUTPUT '%s'" % (folder, output))
    try:
        mode = os.stat(target).st_mode
    except FileNotFoundError:
        return target
    except OSError as e:  # a loop of links
        raise make_payload.InputError("cannot write OUTPUT '%s': %s" % (output, e.strerror)) from None
    # The rename would put a file in place of a device, FIFO or socket.
    if not stat.S_ISREG(mode):
        raise make_payload.InputError("OUTPUT '%s' is not a regular file" % output)
    for what, path in inputs:
        if path is not None and os.path.samefile(target, path):
            raise make_payload.InputError("OUTPUT '%s' is the %s itself" % (output, what))
    return target


def build_jobs():
    """BOOT_JOBS, as tools/build reads it; None: the build tool's own choice."""
    text = os.environ.get("BOOT_JOBS")
    if not text:
        return None
    if not text.isdigit() or not text.isascii() or int(text) == 0:
        raise make_payload.UsageError("BOOT_JOBS must be a positive whole number, not '%s'" % text)
    return int(text)


class Runner:
    """Runs a step's command: quietly, keeping its output for a failure, or
    with --verbose in the open."""

    STOP_WAIT = 5  # seconds for a stopped step's processes to end

    def __init__(self, verbose):
        self.verbose = verbose

    def __call__(self, step, command, cwd=None, own_group=True):
        """own_group: the step runs in a process group of its own, which a
        stopped wrap ends whole (see stop); a step that may ask for a password
        on the terminal stays in the wrap's group."""
        command = [str(part) for part in command]
        if self.verbose:
            print("+ " + shlex.join(command), file=sys.stderr, flush=True)
        proc = None
        try:
            # A signal while the process starts waits until proc names it.
            with held:
                proc = self.start(step, command, cwd, own_group)
            output, _ = proc.communicate()
        except BaseException:
            if proc is not None:
                self.stop(proc, own_group)
            raise
        if proc.returncode != 0:
            raise StepFailed(step, (output or b"").decode(errors="replace"), proc.returncode)

    def start(self, step, command, cwd, own_group):
        try:
            return subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                                    stdout=None if self.verbose else subprocess.PIPE,
                                    stderr=None if self.verbose else subprocess.STDOUT,
                                    process_group=0 if own_group else None)
        except OSError as e:
            raise StepFailed(step, "%s: %s\n" % (command[0], e.strerror)) from None

    def stop(self, proc, own_group):
        """Ends a step of a stopped wrap and waits for all of its processes,
        so that none goes on writing in the shared tree once the lock is
        given up, and the compilers remove their temporary files."""
        if not own_group:
            proc.terminate()
            proc.wait()
            return
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGTERM)
        proc.wait()
        deadline = time.monotonic() + self.STOP_WAIT
        while time.monotonic() < deadline:
            try:
                os.killpg(proc.pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)


def install_dependencies(run):
    """What the wrap needs and nothing more; a user who cannot install gets
    the missing packages named in setup-deps' one line."""
    try:
        run("installing the build's dependencies", [TOP / "tools" / "setup-deps", "wrap"], own_group=False)
    except StepFailed as e:
        lines = e.output.splitlines()
        if e.status == CANNOT_INSTALL and lines:
            raise WrapFailed(lines[-1].partition(": ")[2]) from None
        raise


class Kit:
    """What the wrapper build says about linking an image: tools, flags,
    objects and libraries, the libraries in link order (image/CMakeLists.txt
    writes it)."""

    def __init__(self, path):
        self.lists = {}
        for line in path.read_text().splitlines():
            key, _, value = line.partition("\t")
            self.lists.setdefault(key, []).append(value)

    def one(self, key):
        return self.lists[key][0]

    def all(self, key):
        return self.lists.get(key, [])


def cached_source(tree):
    """The source tree that the build tree was configured from, None if none."""
    try:
        cache = (tree / "CMakeCache.txt").read_text(errors="replace")
    except FileNotFoundError:
        return None
    for line in cache.splitlines():
        name, _, value = line.partition("=")
        if name == "CMAKE_HOME_DIRECTORY:INTERNAL":
            return value
    return ""


def from_another_source(tree):
    """A tree copied or moved with a checkout names the old one's sources
    and objects: it must not be used."""
    source = cached_source(tree)
    if source is None:
        return False
    try:
        return not os.path.samefile(source, TOP)
    except OSError:
        return True


def clear_tree(tree):
    """Empties the build tree; the lock stays, for others wait on it."""
    with held:
        for entry in tree.iterdir():
            if entry.name == WRAP_LOCK:
                continue
            if entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry)
            else:
                entry.unlink()


def build_wrapper(tree, run, jobs):
    if not (tree / "build.ninja").is_file():
        run("configuring the wrapper build",
            ["cmake", "-G", "Ninja", "-S", TOP, "-B", tree, "-DBOOT_BUILD=image",
             "-DCMAKE_TOOLCHAIN_FILE=%s" % (TOP / "cmake" / "toolchain-arm.cmake")])
    run("building the wrapper",
        ["cmake", "--build", tree, "--target", "boot_wrapper", *(["-j", jobs] if jobs else [])])


@contextlib.contextmanager
def wrapper_build(tree, run, jobs):
    """Brings the shared wrapper build up to date and keeps it from being
    rebuilt while the caller links against it. One wrap builds at a time;
    any number link at once."""
    tree.mkdir(parents=True, exist_ok=True)
    with open(tree / WRAP_LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if from_another_source(tree):
            clear_tree(tree)
        used = any(entry.name != WRAP_LOCK for entry in tree.iterdir())
        try:
            build_wrapper(tree, run, jobs)
        except StepFailed:
            if not used:
                raise
            # A tree left unusable (a configure step stopped half-way, a
            # damaged cache) is made again from scratch, once.
            clear_tree(tree)
            build_wrapper(tree, run, jobs)
        fcntl.flock(lock, fcntl.LOCK_SH)
        yield Kit(tree / "image" / "wrapper.kit")


def link_image(kit, work, run):
    """Links the payload in the folder work into work/boot.img, as the image
    build links its own, and checks the result."""
    # Run in work, so that the payload files and the outputs are found by
    # relative names: no path needs quoting inside an option.
    run("assembling the payload",
        [kit.one("assembler"), *kit.all("asm_flag"), "-c", TOP / "image" / "payload.S", "-o", "payload.o"],
        cwd=work)
    run("linking the image",
        [kit.one("linker"), *kit.all("link_option"), "-Wl,-L,.", "-T", kit.one("linker_script"),
         "-Wl,-Map,boot.map", *kit.all("object"), "payload.o", "-o", "boot.elf",
         *kit.all("library")], cwd=work)
    run("extracting the image", [kit.one("objcopy"), "-O", "binary", "boot.elf", "boot.img"], cwd=work)
    run("checking the image",
        [sys.executable, TOP / "image" / "check_elf.py", "--objdump", kit.one("objdump"),
         "--readelf", kit.one("readelf"), "boot.elf", "boot.img"], cwd=work)
    return (work / "boot.img").read_bytes()


def install(image, target):
    """Writes the file target whole or not at all: a temporary file beside
    it, renamed over it. An existing file keeps its permissions."""
    folder = os.path.dirname(target) or "."
    try:
        mode = stat.S_IMODE(os.stat(target).st_mode) & 0o777
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    temporary = None
    try:
        with held:
            fd, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(target) + ".",
                                             suffix=".part")
        with os.fdopen(fd, "wb") as f:
            f.write(image)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, mode)
        with held:
            os.replace(temporary, target)
            temporary = None
    except BaseException:
        if temporary is not None:
            with held:
                os.unlink(temporary)
        raise


def word(image, offset):
    return struct.unpack_from("<I", image, offset)[0]


def print_summary(output, image, stream_size):
    """The figures as the file holds them; boot_imageinfo reads the same."""
    count = make_payload.byte_count
    ext_table = word(image, HEADER_EXT_TABLE_OFFSET)
    size_word = word(image, ext_table + EXT_SIZE_WORD_OFFSET)
    kernel_size = word(image, size_word)
    print("%s: wrote %s (%s)" % (NAME, output, count(len(image))))
    print("  kernel    %s" % count(kernel_size))
    print("  bss       %s" % count(word(image, ext_table + EXT_KERNEL_BSS_SIZE)))
    print("  payload   %s, %.1f%% of the kernel" % (count(stream_size), 100.0 * stream_size / kernel_size))
    print("  wrapper   %s before the payload" % count(size_word - stream_size))


def wrap(options, kernel, bss, target, jobs):
    run = Runner(options.verbose)
    output = options.operands[1]
    tree = Path(os.environ.get("BOOT_BUILD_DIR") or TOP / "build").absolute() / "wrapper"
    install_dependencies(run)
    work = None
    try:
        with held:
            work = Path(tempfile.mkdtemp(prefix="wrap-kernel."))
        try:
            stream_size = make_payload.write_payload(work, kernel, bss)
        except RuntimeError as e:
            raise StepFailed("compressing the kernel", "%s\n" % e) from None
        except OSError as e:
            if e.filename is not None:
                raise
            raise WrapFailed("cannot write to temporary folder '%s': %s" % (work, e.strerror)) from None
        with wrapper_build(tree, run, jobs) as kit:
            image = link_image(kit, work, run)
        try:
            install(image, target)
        except OSError as e:
            raise WrapFailed("cannot write OUTPUT '%s': %s" % (output, e.strerror)) from None
    finally:
        if work is not None:
            with held:
                shutil.rmtree(work, ignore_errors=True)
    print_summary(output, image, stream_size)


def main(argv):
    try:
        options = parse_command_line(argv)
        if options.help:
            print(HELP)
            return 0
        jobs = build_jobs()
        kernel_path, output = options.operands
        bss_text, elf = options.values["--bss-size"], options.values["--elf"]
        kernel = make_payload.read_kernel(kernel_path)
        bss = make_payload.bss_size(bss_text, elf)
        make_payload.check_fits(len(kernel), bss)
        target = check_output(output, [("kernel image", kernel_path), ("kernel ELF file", elf)])
    except make_payload.InputError as e:
        print("%s: %s" % (NAME, e), file=sys.stderr)
        return 2 if isinstance(e, make_payload.UsageError) else 1
    try:
        wrap(options, kernel, bss, target, jobs)
    except StepFailed as e:
        sys.stderr.write(e.output)
        print("%s: %s failed" % (NAME, e), file=sys.stderr)
        return 1
    except WrapFailed as e:
        print("%s: %s" % (NAME, e), file=sys.stderr)
        return 1
    except OSError as e:  # the build folder's or the temporary folder's
        print("%s: %s: %s" % (NAME, e.filename, e.strerror), file=sys.stderr)
        return 1
    return 0
