# SPDX-License-Identifier: BSD-2-Clause
"""Helpers for the system tests: build products, QEMU runs, the test kernel's
report, a gdbstub session, and a start-up shim for placing the image anywhere.

Every run is bounded in time; temporary files live in a directory per test.
"""
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile

IMAGE_DIR = os.environ.get("BOOT_IMAGE_DIR", "")
SOURCE_DIR = os.environ.get("BOOT_SOURCE_DIR", "")
HOST_DIR = os.environ.get("BOOT_HOST_DIR", "")
CROSS = "arm-linux-gnueabihf-"
QEMU = "qemu-system-arm"
VIRT_RAM = 0x40000000
VIRT_DTB = 0x48000000  # where QEMU's own loader puts the tree with 512 MB


def image_path():
    return os.path.join(IMAGE_DIR, "image", "boot.img")


def image_elf():
    return os.path.join(IMAGE_DIR, "image", "boot_image.elf")


def test_kernel_path():
    return os.path.join(IMAGE_DIR, "tests", "kernel", "test_kernel.bin")


def symbols(elf=None):
    """Link addresses of the image's symbols."""
    out = subprocess.run([CROSS + "nm", elf or image_elf()], check=True,
                         capture_output=True, text=True, timeout=60).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def symbol_sizes(elf=None):
    out = subprocess.run([CROSS + "nm", "-S", elf or image_elf()], check=True,
                         capture_output=True, text=True, timeout=60).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4:
            table[parts[3]] = (int(parts[0], 16), int(parts[1], 16))
    return table


def imageinfo(path, timeout=30):
    """Runs the host build's boot_imageinfo on an image: (exit status,
    {name: value}, failure lines)."""
    result = subprocess.run([os.path.join(HOST_DIR, "tools", "boot_imageinfo"), path],
                            capture_output=True, text=True, timeout=timeout)
    values = {}
    for line in result.stdout.splitlines():
        m = re.match(r"\s+(?:0x[0-9a-f]+|-)\s+(\S+)\s+0x([0-9a-f]+)", line)
        if m:
            values.setdefault(m.group(1), int(m.group(2), 16))
    failures = [l for l in result.stderr.splitlines() if l.startswith("boot_imageinfo: ")]
    return result.returncode, values, failures


def parse_report(output):
    """The test kernel's "KTEST key=value" lines as a dict."""
    report = {}
    for m in re.finditer(r"^KTEST (\S+?)=(.*?)\r?$", output, re.M):
        report[m.group(1)] = m.group(2)
    return report


def virt_args(memory="512M", cpu="cortex-a15", machine="virt"):
    return [QEMU, "-M", machine, "-cpu", cpu, "-m", memory, "-nographic",
            "-semihosting", "-nic", "none", "-no-reboot"]


def run(args, timeout=60):
    """Runs QEMU to its end; returns (exit status, console output)."""
    proc = subprocess.run(args, capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, errors="replace")
    return proc.returncode, proc.stdout + proc.stderr


def dump_virt_dtb(directory, memory="512M", cpu="cortex-a15", extra=()):
    path = os.path.join(directory, "virt.dtb")
    args = [QEMU, "-M", "virt,dumpdtb=%s,dtb-randomness=off" % path, "-cpu", cpu,
            "-m", memory, "-nographic", "-nic", "none", *extra]
    subprocess.run(args, check=True, capture_output=True, timeout=60)
    return path


def compile_dts(source, path):
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", path, "-"],
                   input=source.encode(), check=True, timeout=60)
    return path


def decompile_dtb(path):
    return subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dts", path], check=True,
                          capture_output=True, text=True, timeout=60).stdout


def with_property_length(path, node, prop, length):
    """A copy of the tree at path (beside it) whose property prop of the
    node named node (directly below the root) has its length word set to
    length, a signed number; nothing else changes."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    struct_at, strings_at = struct.unpack_from(">2I", data, 8)
    at, depth, in_node = struct_at, 0, False
    while True:
        (tag,) = struct.unpack_from(">I", data, at)
        at += 4
        if tag == 1:  # begin node
            end = data.index(0, at)
            depth += 1
            in_node = depth == 2 and data[at:end] == node.encode()
            at = end + 1
        elif tag == 2:  # end node
            depth -= 1
            in_node = False
        elif tag == 3:  # property
            size, name_at = struct.unpack_from(">2I", data, at)
            name_end = data.index(0, strings_at + name_at)
            if in_node and data[strings_at + name_at:name_end] == prop.encode():
                struct.pack_into(">i", data, at, length)
                edited = "%s.%s-%d" % (path, prop, -length if length < 0 else length)
                with open(edited, "wb") as f:
                    f.write(data)
                return edited
            at += 8 + size
        elif tag != 4:
            raise ValueError("no property %s in node %s of %s" % (prop, node, path))
        at = (at + 3) & ~3


def build_shim(directory, image_address, machine_type=0xffffffff, tree=0,
               alignment_check=True, entry_psr=None):
    """A few instructions that enter the image the way a boot loader would:
    r0 = 0, r1 = machine type, r2 = tree, MMU off. It sets SCTLR.A first, so
    that an unaligned access on the MMU-off path faults as on hardware.
    entry_psr, when given, is written to the status register's control byte
    just before the jump: the image is entered in that mode with those
    masks."""
    source = """
        .arm
        .global _start
_start:
        mrc     p15, 0, r0, c1, c0, 0
        {align}
        mcr     p15, 0, r0, c1, c0, 0
        mov     r0, #0
        ldr     r1, =0x{machine:08x}
        ldr     r2, =0x{tree:08x}
        {mode}
        ldr     pc, =0x{image:08x}
        .ltorg
""".format(align="orr r0, r0, #2" if alignment_check else "nop",
           mode="nop" if entry_psr is None else "msr cpsr_c, #0x%02x" % entry_psr,
           machine=machine_type, tree=tree, image=image_address)
    obj = os.path.join(directory, "shim.o")
    elf = os.path.join(directory, "shim.elf")
    binary = os.path.join(directory, "shim.bin")
    subprocess.run([CROSS + "as", "-o", obj, "-"], input=source.encode(), check=True, timeout=60)
    subprocess.run([CROSS + "ld", "-Ttext=0", "-o", elf, obj], check=True, timeout=60)
    subprocess.run([CROSS + "objcopy", "-O", "binary", elf, binary], check=True, timeout=60)
    return binary


SHIM_ADDRESS = 0x5ff00000  # top of 512 MB of virt RAM, clear of every placement


def loader_args(image, image_address, tree_path=None, tree_address=0,
                machine_type=0xffffffff, directory=None, alignment_check=True,
                entry_psr=None):
    """QEMU arguments that place the image, a tree and the shim by hand."""
    shim = build_shim(directory, image_address, machine_type, tree_address, alignment_check,
                      entry_psr)
    args = ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % (image, image_address)]
    if tree_path:
        args += ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % (tree_path, tree_address)]
    args += ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % (shim, SHIM_ADDRESS),
             "-device", "loader,addr=0x%x,cpu-num=0" % SHIM_ADDRESS]
    return args


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_gdb(qemu_args, commands, timeout=120):
    """Starts QEMU halted with a gdbstub on a free loopback port, runs the gdb
    commands (a list of lines) against it and returns gdb's output. QEMU is
    killed afterwards whatever happened."""
    return run_gdb_console(qemu_args, commands, timeout)[0]


def run_gdb_console(qemu_args, commands, timeout=120, cwd=None):
    """As run_gdb, returning (gdb output, QEMU console output); QEMU runs in
    cwd (where semihosting writes its files)."""
    port = free_port()
    qemu = subprocess.Popen(qemu_args + ["-S", "-gdb", "tcp:127.0.0.1:%d" % port],
                            cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    try:
        with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as script:
            script.write("set pagination off\nset confirm off\nset architecture arm\n")
            script.write("target remote 127.0.0.1:%d\n" % port)
            script.write("\n".join(commands) + "\nkill\nquit\n")
        proc = subprocess.run(["gdb-multiarch", "-nx", "-batch", "-x", script.name],
                              capture_output=True, text=True, timeout=timeout,
                              errors="replace")
        os.unlink(script.name)
        gdb_output = proc.stdout + proc.stderr
    finally:
        qemu.kill()
        console, _ = qemu.communicate(timeout=30)
    return gdb_output, console


def read_registers(sock_path):
    """One "info registers" through QEMU's monitor socket."""
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(10)
        s.connect(sock_path)
        s.sendall(b"info registers\n")
        data = b""
        try:
            while b"R15=" not in data or not data.rstrip().endswith(b"(qemu)"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
    regs = {}
    for m in re.finditer(r"\b(R\d\d|PSR)=([0-9a-f]{8})", data.decode(errors="replace")):
        regs[m.group(1)] = int(m.group(2), 16)
    return regs


def wait_for_pc(qemu_args, settled, timeout=60):
    """Runs QEMU and reads its registers through the monitor every half second
    until settled(pc) holds or timeout seconds pass. Returns (registers as last
    read, console output)."""
    import time
    directory = tempfile.mkdtemp(prefix="boot-mon-")
    sock_path = os.path.join(directory, "monitor.sock")
    qemu = subprocess.Popen(qemu_args + ["-monitor", "unix:%s,server,nowait" % sock_path],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    regs = {}
    try:
        deadline = time.time() + timeout
        while not os.path.exists(sock_path) and time.time() < deadline:
            time.sleep(0.05)
        while time.time() < deadline and qemu.poll() is None:
            regs = read_registers(sock_path)
            if "R15" in regs and settled(regs["R15"]):
                break
            time.sleep(0.5)
        qemu.kill()
        out, _ = qemu.communicate(timeout=30)
        return regs, out
    finally:
        if qemu.poll() is None:
            qemu.kill()
            qemu.wait(timeout=30)
        shutil.rmtree(directory, ignore_errors=True)


AAVMF_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
AAVMF_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"


def aavmf_args(directory, append=None, image=None, extra=(), memory="512M"):
    """QEMU with Debian's UEFI firmware, starting the image itself (-kernel)."""
    import shutil
    variables = os.path.join(directory, "vars.fd")
    shutil.copyfile(AAVMF_VARS, variables)
    args = virt_args(memory) + [
        "-drive", "if=pflash,format=raw,file=%s,readonly=on" % AAVMF_CODE,
        "-drive", "if=pflash,format=raw,file=%s" % variables,
        "-kernel", image or image_path()]
    if append is not None:
        args += ["-append", append]
    return args + list(extra)


def uboot_args(directory, environment, disk_files=(), extra=(), machine="virt"):
    """QEMU with Debian's U-Boot, its environment in the second flash bank and
    a FAT disk on virtio holding disk_files (name, path)."""
    env_text = os.path.join(directory, "env.txt")
    env_flash = os.path.join(directory, "env.bin")
    with open(env_text, "w") as f:
        f.write("".join("%s=%s\n" % item for item in environment.items()))
    subprocess.run(["mkenvimage", "-s", "0x40000", "-o", env_flash, env_text], check=True, timeout=60)
    os.truncate(env_flash, 64 << 20)
    args = virt_args(machine=machine) + ["-bios", UBOOT, "-drive", "if=pflash,format=raw,index=1,file=%s" % env_flash]
    if disk_files:
        args += fat_disk_args(directory, disk_files)
    return args + list(extra)


def fat_disk_args(directory, files):
    """QEMU arguments for a FAT volume on virtio holding files (name, path)."""
    disk = os.path.join(directory, "disk.img")
    with open(disk, "wb") as f:
        f.truncate(32 << 20)
    subprocess.run(["mkfs.vfat", "-n", "BOOT", disk], check=True, capture_output=True, timeout=60)
    for name, path in files:
        subprocess.run(["mcopy", "-i", disk, path, "::" + name], check=True, timeout=60)
    return ["-drive", "if=none,file=%s,format=raw,id=hd" % disk,
            "-device", "virtio-blk-device,drive=hd"]


def indexed(report, prefix):
    """Values of "prefix.0", "prefix.1", ... in order."""
    values = []
    while "%s.%d" % (prefix, len(values)) in report:
        values.append(report["%s.%d" % (prefix, len(values))])
    return values


def runtime_descriptors(report):
    """(physical, virtual, pages) of the runtime descriptors the kernel saw."""
    out = []
    for value in indexed(report, "mmap_rt"):
        phys, virt, pages = (int(v, 16) for v in value.split(","))
        out.append((phys, virt, pages))
    return out


def expected_virtual_addresses(descriptors, base=0x20000000):
    """Where the stub packs runtime regions: 2 MB alignment for regions that
    start 2 MB aligned and span at least 2 MB, else 64 KB; each region keeps
    its offset inside its 64 KB block."""
    out = []
    for phys, _, pages in descriptors:
        start64k = phys & ~0xffff
        span = phys + pages * 4096 - start64k
        align = 0x200000 if phys % 0x200000 == 0 and span >= 0x200000 else 0x10000
        base = ((base - 1) | (align - 1)) + 1
        out.append(base + (phys & 0xffff))
        base += span
    return out
