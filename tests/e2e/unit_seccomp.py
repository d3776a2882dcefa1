#!/usr/bin/python3
# unit_seccomp.py PROGRAM [ARG...]
# Loads a seccomp filter approximating the system unit's system call lines without systemd, then
# runs PROGRAM in place of itself (exec, so the pid stays the same). Needs no_new_privs already set
# (setpriv --no-new-privs) and Debian's python3-seccomp. What it refuses, each with EPERM unless
# said otherwise:
#   SystemCallArchitectures=native      calls of any other architecture kill the process
#   SystemCallFilter=~@privileged @resources, and the groups @system-service leaves out
#                                       (@clock @cpu-emulation @debug @module @mount @obsolete
#                                       @raw-io @reboot @swap): a deny list, where systemd allows
#                                       only @system-service; calls in neither list still pass
#   RestrictNamespaces=yes              unshare, setns, clone with a CLONE_NEW* flag; clone3 says
#                                       ENOSYS so that the C library falls back to clone, as systemd does
#   RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK
#                                       socket() of any other family says EAFNOSUPPORT
#   MemoryDenyWriteExecute=yes          mmap writable and executable, mprotect/pkey_mprotect to
#                                       executable, shmat with SHM_EXEC
#   RestrictSUIDSGID=yes                chmod, fchmod, fchmodat setting S_ISUID or S_ISGID (not the
#                                       mode of open/creat/mkdir)
#   LockPersonality=yes                 personality() with any value but PER_LINUX (systemd also lets
#                                       the query 0xffffffff through)
#   RestrictRealtime=yes                the scheduler calls, already in @resources
import errno
import os
import sys

import seccomp

DENIED = """
    adjtimex clock_adjtime clock_adjtime64 clock_settime clock_settime64 settimeofday
    modify_ldt subpage_prot switch_endian vm86 vm86old
    kcmp lookup_dcookie perf_event_open pidfd_getfd ptrace rtas s390_runtime_instr sys_debug_setcontext
    process_vm_readv process_vm_writev
    delete_module finit_module init_module
    chroot fsconfig fsmount fsopen fspick mount mount_setattr move_mount open_tree pivot_root umount umount2
    _sysctl afs_syscall bdflush break create_module ftime get_kernel_syms getpmsg gtty idle lock mpx prof
    profil putpmsg query_module security sgetmask ssetmask stime stty sysfs tuxcall ulimit uselib ustat vserver
    ioperm iopl pciconfig_iobase pciconfig_read pciconfig_write s390_pci_mmio_read s390_pci_mmio_write
    kexec_file_load kexec_load reboot
    swapoff swapon
    chown chown32 fchown fchown32 fchownat lchown lchown32
    acct bpf capset fanotify_init fanotify_mark nfsservctl open_by_handle_at quotactl quotactl_fd
    setdomainname setfsuid setfsuid32 setgroups setgroups32 sethostname setresuid setresuid32
    setreuid setreuid32 setuid setuid32 vhangup
    ioprio_set mbind migrate_pages move_pages nice sched_setaffinity sched_setattr sched_setparam
    sched_setscheduler set_mempolicy set_mempolicy_home_node setpriority setrlimit
    unshare setns
""".split()

CLONE_NEW = [0x00020000, 0x02000000, 0x04000000, 0x08000000, 0x10000000, 0x20000000, 0x40000000, 0x00000080]
ALLOWED_FAMILIES = {1, 2, 10, 16}  # AF_UNIX, AF_INET, AF_INET6, AF_NETLINK
PROT_WRITE, PROT_EXEC, SHM_EXEC = 0x2, 0x4, 0o100000
S_ISUID, S_ISGID = 0o4000, 0o2000


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: unit_seccomp.py PROGRAM [ARG...]")
    f = seccomp.SyscallFilter(seccomp.ALLOW)
    f.set_attr(seccomp.Attr.ACT_BADARCH, seccomp.KILL)
    eperm = seccomp.ERRNO(errno.EPERM)

    def rule(action, name, *args):
        try:
            seccomp.resolve_syscall(seccomp.Arch.NATIVE, name)
        except (ValueError, RuntimeError):
            return  # not a call on this architecture
        try:
            f.add_rule(action, name, *args)
        except OSError:
            pass  # a pseudo call libseccomp cannot filter here

    for name in DENIED:
        rule(eperm, name)
    for flag in CLONE_NEW:
        rule(eperm, "clone", seccomp.Arg(0, seccomp.MASKED_EQ, flag, flag))
    rule(seccomp.ERRNO(errno.ENOSYS), "clone3")
    for family in range(0, 64):
        if family not in ALLOWED_FAMILIES:
            rule(seccomp.ERRNO(errno.EAFNOSUPPORT), "socket", seccomp.Arg(0, seccomp.EQ, family))
    wx = PROT_WRITE | PROT_EXEC
    rule(eperm, "mmap", seccomp.Arg(2, seccomp.MASKED_EQ, wx, wx))
    rule(eperm, "mprotect", seccomp.Arg(2, seccomp.MASKED_EQ, PROT_EXEC, PROT_EXEC))
    rule(eperm, "pkey_mprotect", seccomp.Arg(2, seccomp.MASKED_EQ, PROT_EXEC, PROT_EXEC))
    rule(eperm, "shmat", seccomp.Arg(2, seccomp.MASKED_EQ, SHM_EXEC, SHM_EXEC))
    for bit in (S_ISUID, S_ISGID):
        rule(eperm, "chmod", seccomp.Arg(1, seccomp.MASKED_EQ, bit, bit))
        rule(eperm, "fchmod", seccomp.Arg(1, seccomp.MASKED_EQ, bit, bit))
        rule(eperm, "fchmodat", seccomp.Arg(2, seccomp.MASKED_EQ, bit, bit))
    rule(eperm, "personality", seccomp.Arg(0, seccomp.NE, 0))
    f.load()
    os.execv(sys.argv[1], sys.argv[1:])


main()
