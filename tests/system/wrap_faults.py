#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Runs tools/wrap-kernel with one fault at an exact moment, which a real run
meets only by chance:

    wrap_faults.py full-disk ARGS...        OUTPUT's temporary file may hold
                                            4 KiB: its write fails
    wrap_faults.py stop-after:NAME ARGS...  SIGINT right after the library
                                            call NAME: mkdtemp (the private
                                            folder), mkstemp (OUTPUT's
                                            temporary file) or replace (its
                                            rename to OUTPUT)

The rest of the wrap is the real one.
"""
import os
import resource
import signal
import sys

sys.path.insert(0, os.path.join(os.environ["BOOT_SOURCE_DIR"], "tools"))
import wrap_kernel  # noqa: E402

FULL_DISK_BYTES = 4096
CALLS = {"mkstemp": (wrap_kernel.tempfile, "mkstemp"), "mkdtemp": (wrap_kernel.tempfile, "mkdtemp"),
         "replace": (wrap_kernel.os, "replace")}


def on_a_full_disk():
    """The file size limit stands for the full disk: Python ignores SIGXFSZ,
    so the write fails with an error as a full disk's would."""
    install = wrap_kernel.install

    def limited(image, target):
        resource.setrlimit(resource.RLIMIT_FSIZE, (FULL_DISK_BYTES, resource.RLIM_INFINITY))
        install(image, target)
    wrap_kernel.install = limited


def stop_after(name, output):
    module, attribute = CALLS[name]
    call = getattr(module, attribute)

    def then_stopped(*args, **kwargs):
        result = call(*args, **kwargs)
        # The payload's own files are renamed too: only OUTPUT's rename counts.
        if name != "replace" or os.path.abspath(args[1]) == os.path.abspath(output):
            os.kill(os.getpid(), signal.SIGINT)
        return result
    setattr(module, attribute, then_stopped)


def main(fault, args):
    if fault == "full-disk":
        on_a_full_disk()
    else:
        stop_after(fault.removeprefix("stop-after:"), args[1])
    return wrap_kernel.main(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
