#!/usr/bin/env python3
"""Builds the USB guest: the kernel uncompressed from /boot/vmlinuz-*, which QEMU boots through
PVH, and an uncompressed initramfs with busybox, the USB modules, a static busflash and the HEX
files.

usage: make_guest.py --out DIR --busflash PATH --init PATH --cpio PATH --busybox PATH
                     [--boot DIR] [--modules DIR] [--file SRC=DEST ...]
"""

import argparse
import lzma
import os
import pathlib
import re
import shutil
import subprocess
import sys

# What carries a byte from the emulated FTDI adapter to /dev/ttyUSB0: the xHCI host controller
# and the USB serial drivers. Their own dependencies come from modules.dep.
MODULES = ["xhci-pci", "ftdi_sio"]
XZ_MAGIC = b"\xfd7zXZ\x00"


def fail(text):
    sys.exit("make_guest: " + text)


def is_static(path):
    """Whether an x86-64 ELF executable names no program interpreter (PT_INTERP): the guest
    has no C library to load a dynamic one with."""
    data = pathlib.Path(path).read_bytes()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return False
    phoff = int.from_bytes(data[32:40], "little")
    phentsize = int.from_bytes(data[54:56], "little")
    phnum = int.from_bytes(data[56:58], "little")
    return all(int.from_bytes(data[phoff + i * phentsize:][:4], "little") != 3
               for i in range(phnum))


def version_key(name):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", name)]


def newest_kernel(boot, modules):
    """The newest /boot/vmlinuz-VERSION that has its modules installed."""
    kernels = sorted((p for p in boot.glob("vmlinuz-*") if (modules / p.name[8:]).is_dir()),
                     key=lambda p: version_key(p.name))
    if not kernels:
        fail(f"no {boot}/vmlinuz-* with its modules in {modules} (package linux-image-amd64)")
    return kernels[-1], kernels[-1].name[8:]


def uncompressed_kernel(vmlinuz):
    """The ELF image inside a bzImage compressed with xz, as the kernel's extract-vmlinux finds
    it: the first xz stream that decompresses to an ELF file."""
    data = vmlinuz.read_bytes()
    at = data.find(XZ_MAGIC)
    while at >= 0:
        try:
            image = lzma.LZMADecompressor().decompress(data[at:])
            if image[:4] == b"\x7fELF":
                return image
        except lzma.LZMAError:
            pass
        at = data.find(XZ_MAGIC, at + 1)
    fail(f"{vmlinuz} holds no xz-compressed ELF kernel")


def module_closure(modules_dir):
    """The modules MODULES need, dependencies first, as paths relative to modules_dir."""
    deps = {}
    for line in (modules_dir / "modules.dep").read_text().splitlines():
        target, _, needed = line.partition(":")
        deps[target] = needed.split()
    by_name = {}
    for path in deps:
        name = re.sub(r"\.ko(\.xz|\.zst|\.gz)?$", "", os.path.basename(path))
        by_name[name.replace("-", "_")] = path
    order = []

    def visit(path):
        if path in order:
            return
        for needed in reversed(deps[path]):
            visit(needed)
        order.append(path)

    for name in MODULES:
        path = by_name.get(name.replace("-", "_"))
        if path is None:
            fail(f"module {name} is not in {modules_dir}/modules.dep")
        visit(path)
    return order


def copy_module(source, dest_dir):
    """The module uncompressed, so that busybox's insmod loads it whatever the kernel takes."""
    name = re.sub(r"\.(xz|zst|gz)$", "", source.name)
    data = source.read_bytes()
    if source.suffix == ".xz":
        data = lzma.decompress(data)
    elif source.suffix in (".zst", ".gz"):
        fail(f"{source}: only uncompressed and .ko.xz modules are read")
    (dest_dir / name).write_bytes(data)
    return name


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True, type=pathlib.Path)
    parser.add_argument("--busflash", required=True)
    parser.add_argument("--init", required=True)
    parser.add_argument("--cpio", required=True)
    parser.add_argument("--busybox", required=True)
    parser.add_argument("--boot", default="/boot", type=pathlib.Path)
    parser.add_argument("--modules", default="/lib/modules", type=pathlib.Path)
    parser.add_argument("--file", action="append", default=[])
    args = parser.parse_args()

    for program in (args.busybox, args.busflash):
        if not is_static(program):
            fail(f"{program} is not a static x86-64 executable (busybox: the busybox-static "
                 "package)")
    vmlinuz, version = newest_kernel(args.boot, args.modules)
    args.out.mkdir(parents=True, exist_ok=True)
    kernel = args.out / "vmlinux"
    kernel.write_bytes(uncompressed_kernel(vmlinuz))

    root = args.out / "root"
    shutil.rmtree(root, ignore_errors=True)
    for folder in ["bin", "dev", "proc", "sys", "tmp", "modules", "data"]:
        (root / folder).mkdir(parents=True)
    shutil.copy(args.busybox, root / "bin/busybox")
    (root / "bin/sh").symlink_to("busybox")  # /init installs the other applets
    shutil.copy(args.busflash, root / "bin/busflash")
    shutil.copy(args.init, root / "init")
    (root / "init").chmod(0o755)
    modules_dir = args.modules / version
    names = [copy_module(modules_dir / path, root / "modules")
             for path in module_closure(modules_dir)]
    (root / "modules/order").write_text("".join(n + "\n" for n in names))
    for pair in args.file:
        source, _, dest = pair.partition("=")
        shutil.copy(source, root / dest.lstrip("/"))

    # An uncompressed newc archive: the kernel unpacks it without a decompressor.
    entries = sorted(str(p.relative_to(root)) for p in root.rglob("*"))
    with open(args.out / "initramfs.cpio", "wb") as archive:
        subprocess.run([args.cpio, "--quiet", "-o", "-H", "newc", "-R", "0:0"], cwd=root,
                       input="\n".join(entries).encode(), stdout=archive, check=True)
    (args.out / "kernel-version").write_text(version + "\n")


if __name__ == "__main__":
    main()
